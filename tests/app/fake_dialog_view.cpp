/*
 * Implements the fake view's behaviour beyond its inline setters. The constructor fills the
 * control map from the main template and then the additions. Click applies the enable, visibility
 * and radio-group rules before forwarding to the attached events. ChooseFile takes answers queued
 * by AnswerFile or AcceptFile. RunModal attaches the events only around OnInitDialog and onModal,
 * so clicks made outside that span reach the dialog only after Attach.
 */
#include "tests/app/fake_dialog_view.h"

namespace t42rm::app::testing {

FakeDialogView::FakeDialogView() {
  auto add = [this](const ControlTemplate& c) {
    // operator[] creates the entry, so an addition reusing a template id overwrites that control's
    // kind, flags and text instead of adding a second control.
    Control& ctl = controls_[c.id];
    ctl.kind = c.kind;
    ctl.enabled = (c.styles & kStyleDisabled) == 0;
    ctl.visible = (c.styles & kStyleHidden) == 0;
    ctl.text = std::string(c.text);
  };
  for (const ControlTemplate& c : MainDialogTemplate().controls) add(c);
  for (const ControlTemplate& c : MainDialogAdditions()) add(c);
}

bool FakeDialogView::Click(int id) {
  const auto it = controls_.find(id);
  if (it == controls_.end() || !it->second.enabled || !it->second.visible) return false;
  // The check moves before OnCommand, so the handler sees the clicked button already checked;
  // every auto radio button in the map counts as one group.
  if (it->second.kind == ControlKind::kAutoRadioButton) {
    // One group: the four mode buttons.
    for (auto& [otherId, other] : controls_)
      if (other.kind == ControlKind::kAutoRadioButton) other.checked = otherId == id;
  }
  if (events_) events_->OnCommand(id);
  return true;
}

void FakeDialogView::AcceptFile(const std::string& fullPath) {
  const size_t slash = fullPath.find_last_of('/');
  // For example, "/a/b/fw.qlb" queues the name "fw.qlb"; a path without '/' is its own name.
  AnswerFile({true, fullPath, slash == std::string::npos ? fullPath : fullPath.substr(slash + 1)});
}

int FakeDialogView::RunModal(DialogEvents& events) {
  ++modalRuns;
  events_ = &events;
  events.OnInitDialog();
  if (onModal) onModal(*this);
  events_ = nullptr;
  // 0 when EndDialog was never called.
  return endResult.value_or(0);
}

void FakeDialogView::AddComboString(int id, const std::string& text) {
  controls_.at(id).items.push_back(text);
}

void FakeDialogView::ResetComboList(int id) {
  Control& c = controls_.at(id);
  c.items.clear();
  c.selection = -1;
  c.text.clear();
}

void FakeDialogView::SetComboSelection(int id, int index) {
  Control& c = controls_.at(id);
  // An index past the list, such as 2 with two items, leaves selection and text unchanged.
  if (index < 0 || index >= static_cast<int>(c.items.size())) return;
  c.selection = index;
  c.text = c.items[static_cast<size_t>(index)];
}

FileChoice FakeDialogView::ChooseFile(const FileFilter& filter) {
  filtersOffered.push_back(filter);
  // The filter is recorded even when the empty queue makes this a cancel.
  if (fileAnswers_.empty()) return {};
  FileChoice c = std::move(fileAnswers_.front());
  fileAnswers_.pop_front();
  return c;
}

}  // namespace t42rm::app::testing
