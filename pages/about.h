// The About box: GAboutFeature gathers the lines that describe the driver
// extensions registered for the printer and opens dialog 11520 with them;
// GAboutButtonWrapper is the small owner-drawn About button (11525) every
// page carries.
#pragma once

#include <cstdint>
#include <vector>

#include "pages/ctlwrap.h"
#include "pages/feature.h"
#include "rw/wstring.h"

class GAboutFeature : public GFeature {
 public:
  static constexpr uint16_t kDialogId = 11520;
  // The list of the registered extensions' lines.
  static constexpr uint16_t kListId = 11522;
  static constexpr uint32_t kExtensionsKey = 987;
  // Configuration value 984 = 1 marks the version line " (DEK 2.0)".
  static constexpr uint32_t kExtensionLevelKey = 984;
  static constexpr size_t kLineLength = 79;
  static constexpr size_t kRuleLength = 70;

  explicit GAboutFeature(GUISession* session) : GFeature(session) {}
  ~GAboutFeature() override;

  int16_t GetState() override { return 0; }

  // Appends five lines for each named extension record of group 987:
  // name and what follows it, the description, the extensions it
  // supports, the fourth text and a rule of hyphens.
  void ListExtensions();
  // Lists the extensions and runs the dialog over the owner; the lines
  // are gone afterwards, also when the dialog could not be opened.
  INT_PTR ShowAboutBox(HWND owner, uint16_t dialogId);
  const std::vector<RWWString>& GetLines() const { return lines_; }
  // Hands the lines over, leaving none.
  std::vector<RWWString> TakeLines();

  // The dialog procedure of the About box; lparam of WM_INITDIALOG is the
  // feature (may be null).
  static INT_PTR AboutBoxProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

 private:
  std::vector<RWWString> lines_;
};

// The owner-drawn About button; it owns its feature.
class GAboutButtonWrapper : public GControlWrapper {
 public:
  static constexpr uint16_t kControlId = 11525;

  GAboutButtonWrapper(const GControlHelpPair* table, GAboutFeature* feature);
  ~GAboutButtonWrapper() override;

  int32_t OnMessage(UINT message, WPARAM wparam, LPARAM lparam) override;
  void Update(int32_t) override {}
  void OnCommand() override {}
  void RefreshState() override {}

 private:
  GAboutFeature* about_;
};
