/*
 * Holds the fixed layouts of the main dialog and the About box as constant tables of controls,
 * each placed in dialog units, plus two controls the main dialog adds beside its template. The
 * accessors hand these tables to a view, which builds its widgets from them and converts every
 * rectangle to pixels with the dialog font's base units. FindControl searches a template's own
 * list only, not the additions.
 */
#include "app/dialog_template.h"

#include <array>

namespace t42rm::app {
namespace {

constexpr uint32_t kTab = kStyleTabStop;

// The view creates these controls in array order, and that order is also the tab order, so
// reordering entries changes keyboard navigation.
constexpr std::array<ControlTemplate, 10> kMainControls{{
    {IDCANCEL, ControlKind::kPushButton, "Close", {7, 136, 50, 14}, kTab},
    {IDC_PATH, ControlKind::kEdit, "", {7, 119, 264, 14},
     kTab | kStyleBorder | kStyleReadOnly | kStyleAutoHScroll},
    {IDC_LOAD, ControlKind::kPushButton, "&Load", {9, 99, 50, 14}, kTab | kStyleDisabled},
    {IDC_UPGRADE, ControlKind::kPushButton, "Upgrade", {61, 99, 50, 14},
     kTab | kStyleDisabled | kStyleHidden},
    {IDC_CONNECT, ControlKind::kPushButton, "&Connect", {122, 7, 50, 14}, kTab},
    // The height includes the dropped-down list.
    {IDC_PORT, ControlKind::kComboBox, "", {7, 7, 112, 87}, kTab | kStyleDropDown | kStyleVScroll},
    {IDC_RADIO1, ControlKind::kAutoRadioButton, "Firmware upgrade (Recommended)", {7, 31, 127, 10},
     kTab | kStyleGroup},
    {IDC_RADIO2, ControlKind::kAutoRadioButton, "Boot Loader and Firmware upgrade", {7, 48, 128, 10},
     kTab},
    {IDC_RADIO3, ControlKind::kAutoRadioButton, "Channel data upgrade", {7, 66, 87, 10}, kTab},
    {IDC_RADIO4, ControlKind::kAutoRadioButton, "Module Upgrade", {7, 83, 68, 10}, kTab},
}};

// Right of the mode buttons and below Connect: nothing of the template is there.
constexpr std::array<ControlTemplate, 2> kMainAdditions{{
    {IDC_PROGRESS, ControlKind::kProgressBar, "", {150, 31, 122, 11}, kStyleNone},
    // Three lines of text: a whole reason and what to do next fit.
    {IDC_STATUS, ControlKind::kStaticText, "", {150, 46, 122, 26}, kStyleNoPrefix},
}};

// IDC_STATIC appears several times here, so FindControl on this template returns only the icon's
// entry for it.
constexpr std::array<ControlTemplate, 4> kAboutControls{{
    {IDC_STATIC, ControlKind::kIcon, "", {11, 17, 20, 20}, kStyleNone},
    {IDC_STATIC, ControlKind::kStaticText, "QlbLoader Version 1.1", {40, 10, 119, 8},
     kStyleNoPrefix | kStyleGroup},
    {IDC_STATIC, ControlKind::kStaticText, "Copyright (C) 2008", {40, 25, 119, 8}, kStyleGroup},
    {IDOK, ControlKind::kPushButton, "OK", {178, 7, 50, 14},
     kStyleDefPushButton | kStyleGroup | kTab},
}};

constexpr DialogTemplate kMain{IDD_QLBLOADER_DIALOG,
                               "    ",
                               "MS Sans Serif",
                               8,
                               279,
                               157,
                               true,
                               true,
                               kMainControls};

constexpr DialogTemplate kAbout{IDD_ABOUTBOX,  kAboutCaption, "MS Sans Serif", 8, 235, 55,
                                false,         false,         kAboutControls};

// MulDiv(value, numerator, denominator) of the dialog manager.
int MulDiv(int value, int numerator, int denominator) {
  // The product is taken in 64 bits so that a large value times the numerator cannot overflow
  // before dividing.
  const long long p = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  // Halves round away from zero: 10*7/4 is 17.5 and gives 18, and -10*7/4 gives -18.
  return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMain; }
const DialogTemplate& AboutDialogTemplate() { return kAbout; }
// The view creates these after the template's controls and then moves them clear of the widest
// mode button.
std::span<const ControlTemplate> MainDialogAdditions() { return kMainAdditions; }

// Returns the first entry with that id, or nullptr when none has it.
const ControlTemplate* FindControl(const DialogTemplate& dialog, int id) {
  for (const ControlTemplate& c : dialog.controls)
    if (c.id == id) return &c;
  return nullptr;
}

// One horizontal unit is a quarter of the character width: 9 units at width 6 give 54/4, rounded
// to 14 pixels.
int DluToPixelsX(int dlu, const DialogBaseUnits& base) { return MulDiv(dlu, base.charWidth, 4); }
int DluToPixelsY(int dlu, const DialogBaseUnits& base) { return MulDiv(dlu, base.charHeight, 8); }

PixelRect DluToPixels(const DluRect& r, const DialogBaseUnits& base) {
  // Right and bottom edges are converted, not the sizes, so that neighbours
  // that touch in dialog units touch in pixels too.
  const int x = DluToPixelsX(r.x, base);
  const int y = DluToPixelsY(r.y, base);
  // With x 7, width 50 and character width 6, the left edge is 11 and the right edge 86, so the
  // width is 75, and a control starting at 57 also starts at 86.
  return {x, y, DluToPixelsX(r.x + r.width, base) - x, DluToPixelsY(r.y + r.height, base) - y};
}

}  // namespace t42rm::app
