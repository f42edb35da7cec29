// The Win32 view of the dialog: the main dialog of template 102 and the About
// box of template 100, built by the dialog manager from the program's
// resources (DialogBoxParam), with the dialog procedure as the message map.
// The progress bar and the status line are created beside the template's
// controls from the addition table of dialog_template.h.
//
// Threads: the thread that calls RunModal owns the window; every other call
// must come from that thread too (the dialog logic's handlers do).
#pragma once

#include <functional>
#include <string>

#include "app/dialog_view.h"
#include "app/win32/win32_executor.h"

namespace t42rm::app {

class Win32DialogView final : public DialogView {
 public:
  using Chooser = std::function<FileChoice(const FileFilter&)>;
  // Called on the dialog's thread right after OnInitDialog, with the HWND.
  using InitHook = std::function<void(void* window)>;

  // The executor gets the window while it exists. instance: the module that
  // holds the resources (null: the program).
  explicit Win32DialogView(Win32UserThreadExecutor& executor, void* instance = nullptr);
  ~Win32DialogView() override;

  // Test seams: replaces the file-open dialog; observes the window's creation.
  void SetFileChooser(Chooser chooser) { m_chooser = std::move(chooser); }
  void SetInitHook(InitHook hook) { m_initHook = std::move(hook); }
  void* Window() const { return m_window; }
  // The system's file-open dialog, which ChooseFile runs without a seam.
  FileChoice RunFileOpenDialog(const FileFilter& filter);

  int RunModal(DialogEvents& events) override;
  void EndDialog(int result) override;
  void SetCaption(const std::string& text) override;
  void SetIcon(int iconId) override;
  void AppendSystemMenuItem(unsigned commandId, const std::string& text) override;
  std::string LoadText(int stringId) const override;
  void EnableControl(int id, bool enable) override;
  bool IsControlEnabled(int id) const override;
  void ShowControl(int id, bool visible) override;
  void SetCheck(int id, bool checked) override;
  bool IsChecked(int id) const override;
  void SetControlText(int id, const std::string& text) override;
  std::string GetControlText(int id) const override;
  void AddComboString(int id, const std::string& text) override;
  void ResetComboList(int id) override;
  void SetComboSelection(int id, int index) override;
  FileChoice ChooseFile(const FileFilter& filter) override;
  void ShowAbout() override;
  void SetProgress(int value, int maximum) override;
  void SetProgressState(ProgressState state) override;
  void SetStatusText(const std::string& text) override;
  void StartTimer(int intervalMs) override;

  // The dialog procedure's work; public for the static trampoline only.
  intptr_t HandleMessage(void* window, unsigned message, uintptr_t wParam, intptr_t lParam);

 private:
  void CreateAdditions();
  // The status line shows text, shortened to fit, grown downwards as it needs.
  void ShowStatusText(const std::string& text);
  void PaintMinimised();

  Win32UserThreadExecutor& m_executor;
  void* m_instance;
  void* m_window = nullptr;
  void* m_icon = nullptr;       // 32 x 32
  void* m_smallIcon = nullptr;  // 16 x 16
  DialogEvents* m_events = nullptr;
  Chooser m_chooser;
  InitHook m_initHook;
  bool m_timerRunning = false;
};

}  // namespace t42rm::app
