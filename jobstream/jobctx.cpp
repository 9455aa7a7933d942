/*
 * Turns settings and drawing calls into the command stream of a job. BeginJob reads settings,
 * capabilities and flags into fields; the Make methods copy settings groups into document and page
 * states; SendAndCheck passes commands to the configuration root and searches the answers for
 * errors. A document or page start is first noted as pending and sent later, the page start just
 * ahead of the next command. After an error an abort goes down and later commands get the kept
 * error code. Paths, line state and clip are collected alongside, with bundle_ taking the
 * resulting attributes.
 */
#include "jobstream/jobctx.h"

#include <algorithm>
#include <utility>

#include "config/attrcomp.h"
#include "config/capabil.h"
#include "config/color.h"
#include "config/custmed.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/media.h"
#include "config/periph.h"
#include "config/rangeattr.h"
#include "config/valattr.h"
#include "jobstream/bundle.h"
#include "jobstream/capjoint.h"
#include "jobstream/clip.h"
#include "jobstream/cmdcomp.h"
#include "jobstream/graphic.h"
#include "jobstream/doccmd.h"
#include "jobstream/duplexplan.h"
#include "jobstream/fontcach.h"
#include "jobstream/jobcmd.h"
#include "jobstream/pagecmd.h"
#include "jobstream/passthru.h"
#include "rw/kmreal.h"
#include "services/osfactry.h"

namespace {

constexpr RWClassID kPostScriptBackEnd = 768;
constexpr RWClassID kPclXlBackEnd = 767;

// The Remove calls detach a child and hand it to the caller, who must delete it. Null, for a key
// not found, is harmless to delete.
void Drop(MPersistentObject* object) { delete object; }

template <typename T>
T* As(MPersistentObject* found) {
  // An object of another class counts as missing, so callers need a single null test.
  return found && found->IsKindOf(T::kClassId) ? static_cast<T*>(found) : nullptr;
}

template <typename T>
T* Child(const MPersistentObject* parent, uint32_t key) {
  return As<T>(parent ? parent->FindByKey(key) : nullptr);
}

void CopyInto(const MPersistentObject* found, MPersistentObject* target) {
  // Does not take out a child already under the same key; callers look first or use
  // ReplaceWithCopy or SetValue when that matters.
  if (found) target->Add(found->DeepCopy());
}

// Adds a copy of parent's child with the key to target, when there is one.
void CopyChild(const MPersistentObject* parent, uint32_t key, MPersistentObject* target) {
  CopyInto(parent ? parent->FindByKey(key) : nullptr, target);
}

// Puts a copy of source (or nothing, when it is null) in place of the
// target's child with the key. The copy comes first: source may be that child.
void ReplaceWithCopy(MPersistentObject* target, uint32_t key, const MPersistentObject* source) {
  MPersistentObject* copy = source ? source->DeepCopy() : nullptr;
  Drop(target->RemoveByKey(key));
  if (copy) target->Add(copy);
}

void SetValue(MPersistentObject* group, uint32_t key, int16_t value) {
  Drop(group->RemoveByKey(key));
  group->Add(new GValueAttribute(value, key));
}

}  // namespace

GCommandGateDelegate::~GCommandGateDelegate() = default;

GCommandGate::~GCommandGate() { delete delegate_; }

uint16_t GCommandGate::Ask(const GCommand* command) {
  // While a command is remembered the delegate is not asked: whatever goes ahead of it, such as a
  // pending page start, passes with 0. The remembered command itself ends this when it arrives.
  if (!remembered_) return delegate_ ? delegate_->Ask(command) : 0;
  if (remembered_ == command) remembered_ = nullptr;
  return 0;
}

void GCommandGate::Attach(GCommandGateDelegate* delegate, void* argument) {
  // Attaching the same delegate again must do nothing, or the delete below would destroy the
  // object about to be kept.
  if (delegate == delegate_) return;
  delete delegate_;
  delegate_ = delegate;
  if (delegate_) delegate_->Attached(*this, argument);
}

int32_t GCommandGate::Detach() {
  // 2 means the delegate chose to stay; 1 means none is attached now, also when there was none
  // before.
  if (delegate_ && delegate_->KeepOnDetach()) return 2;
  delete delegate_;
  delegate_ = nullptr;
  return 1;
}

int32_t GCommandGate::Forward(void* argument) { return delegate_ ? delegate_->Forward(argument) : 0; }

int32_t GCommandGate::Forward(void* a, void* b, void* c, void* d) {
  return delegate_ ? delegate_->Forward(a, b, c, d) : 0;
}

int32_t GCommandGate::Test() { return delegate_ ? delegate_->Test() : 0; }

namespace {

// The colour of the graphics defaults.
const GRGBColor kDefaultColor(255, 255, 255, 255);

// Connections through which the device answers (parallel, USB and IEEE
// 1284.4 ports) begin so.
bool IsDirectConnection(const RWWString& name) {
  const std::u16string_view text = name.View();
  for (std::u16string_view prefix : {u"LPT", u"USB", u"DOT4"}) {
    // substr stops at the end of the text, so a name shorter than the prefix simply compares
    // unequal. Case matters: "usb001" is not direct.
    if (text.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

GJobSettingsContext::GJobSettingsContext()
    : fonts_(std::make_unique<GFontDatabase>(this)),
      color_(std::make_unique<GRGBColor>(kDefaultColor)),
      bundle_(std::make_unique<GGraphicBundle>()) {
  if (GOSFactory* factory = GetOSFactory()) fontCache_.reset(factory->CreateFontCache(this));
}

const GRGBColor& GJobSettingsContext::GetCurrentColor() const { return *color_; }

GFont* GJobSettingsContext::MakeWatermarkFont(const GWatermarkDescription&, const GShortPoint&,
                                              int32_t&) {
  return nullptr;
}

void GJobSettingsContext::ReleaseWatermarkFont(GFont*&) {}

GGraphic* GJobSettingsContext::MakeWatermarkGraphic(const RWWString&, GFont*, int32_t,
                                                    const GRGBColor&, const GMedia&, int16_t) {
  return nullptr;
}

GJobSettingsContext::~GJobSettingsContext() {
  DropPaths();
  fonts_.reset();
  // A non-zero handle means the registration succeeded, so an owner that was never registered is
  // not unregistered.
  if (fontHandle_ != 0) UnregisterFontOwner(this);
}

void GJobSettingsContext::RegisterFonts() {
  if (fontHandle_ != 0) return;
  const uint32_t handle = GetServerHandle();
  if (handle == 0) return;
  fontHandle_ = handle;
  // Back to 0 on failure, so that the next BeginJob tries again and the destructor leaves the
  // registration alone.
  if (!RegisterFontOwner(this)) fontHandle_ = 0;
}

void GJobSettingsContext::ReleaseFonts() {
  if (fonts_) fonts_->ReleaseAll();
}

// The current path and the outer ones on the stack are owned raw pointers; they go together with
// the level count so that OpenPath starts afresh.
void GJobSettingsContext::DropPaths() {
  delete path_;
  path_ = nullptr;
  for (GPathGraphic* path : pathStack_) delete path;
  pathStack_.clear();
  pathLevels_ = 0;
}

GPathGraphic* GJobSettingsContext::CollectingPath() {
  if (!path_) path_ = new GPathGraphic(nullptr, 0);
  return path_;
}

int32_t GJobSettingsContext::OpenPath() {
  // An inner open parks the current path. From level 0, two opens give path A, then A on the stack
  // with B current at level 2; closing adds B to A, and closing again hands A to TakeFinishedPath.
  // A path already begun by CollectingPath at level 0 is continued, not replaced.
  if (pathLevels_ > 0) {
    pathStack_.push_back(path_);
    path_ = new GPathGraphic(nullptr, 0);
  } else if (!path_) {
    path_ = new GPathGraphic(nullptr, 0);
  }
  return ++pathLevels_;
}

int32_t GJobSettingsContext::ClosePath(int32_t argument) {
  // A close without an open keeps the level at 0 and still finishes a path that CollectingPath
  // began.
  if (pathLevels_ > 0) --pathLevels_;
  if (pathLevels_ > 0 && !pathStack_.empty()) {
    GPathGraphic* finished = path_;
    path_ = pathStack_.back();
    pathStack_.pop_back();
    if (finished) {
      // The argument counts for inner figures; the outermost path is handed on without it.
      if (IsClosedFigure(argument)) finished->SetClosed();
      path_->Add(finished);
    }
  } else if (pathLevels_ == 0 && path_) {
    GPathGraphic* finished = path_;
    // Cleared before the hand-over, so this object no longer refers to a path that now belongs to
    // TakeFinishedPath.
    path_ = nullptr;
    TakeFinishedPath(finished);
  }
  return pathLevels_;
}

void GJobSettingsContext::SetClip(GClip* clip) {
  // The key is set before the copy is made, so both carry it. The copy stays in clip_ for
  // SaveLineState, while the clip passed in goes to the bundle in place of the earlier one;
  // callers must not use it as their own afterwards.
  clip->SetKey(177);
  clip_.reset(static_cast<GClip*>(clip->DeepCopy()));
  delete bundle_->RemoveByKey(177);
  bundle_->Add(clip);
}

int32_t GJobSettingsContext::PathAction(int32_t argument, int32_t action) {
  // 0 saves and 1 restores the line state; 2 and 3 turn the collected path into the clip and use
  // it up. Other actions answer 0 and change nothing.
  switch (action) {
    case 0:
      SaveLineState();
      return 1;
    case 1:
      RestoreLineState();
      return 1;
    case 2:
    case 3: {
      GClip* clip = nullptr;
      if (path_) {
        auto* copy = static_cast<GPathGraphic*>(path_->DeepCopy());
        if (action == 2) {
          // Only action 2 looks at the argument: 1 passes 0 here, and any other value passes 1.
          clip = new GClipToPath(copy, 0, argument == 1 ? 0 : 1, 177);
        } else {
          clip = new GClipToPath(copy, 1, 0, 177);
        }
      } else {
        // With no path collected, the clip becomes the page.
        clip = new GClipToPage();
      }
      SetClip(clip);
      delete path_;
      path_ = nullptr;
      return 1;
    }
    default:
      return 0;
  }
}

void GJobSettingsContext::SetLineState(int32_t cap, int32_t joint, float miterLimit) {
  cap_ = cap;
  joint_ = joint;
  miterLimit_ = miterLimit;
}

void GJobSettingsContext::SaveLineState() {
  // The clip is copied so that a later SetClip cannot alter the saved entry. A shared pointer lets
  // RestoreLineState copy the entry out before it pops it.
  lineStack_.push_back(
      {cap_, joint_, miterLimit_, further_[1],
       clip_ ? std::shared_ptr<GClip>(static_cast<GClip*>(clip_->DeepCopy())) : nullptr});
}

void GJobSettingsContext::RestoreLineState() {
  bundle_ = std::make_unique<GGraphicBundle>();
  // A restore without a save still gives an empty bundle with the page as clip; cap, joint and
  // miter limit stay as they are.
  if (lineStack_.empty()) {
    SetClip(new GClipToPage());
    return;
  }
  LineState saved = lineStack_.back();
  lineStack_.pop_back();
  SetLineState(saved.cap, saved.joint, saved.miterLimit);
  further_[1] = saved.further;
  // The bundle fields remember what was last put out, and a value is added when it differs from
  // that: a cap going from 0 to 2 adds GCap(2), an unchanged one adds nothing.
  if (cap_ != bundleCap_) bundle_->Add(new GCap(cap_));
  // The miter limit counts for joint 0 alone. With joint 0 a limit going from 10 to 4 adds
  // GMiterJoint(4); with joint 1 the same change adds nothing.
  if (joint_ != bundleJoint_ || (joint_ == 0 && !RealsEqual(miterLimit_, bundleMiter_))) {
    if (joint_ != 0) {
      bundle_->Add(new GJoint(joint_));
    } else {
      bundle_->Add(new GMiterJoint(miterLimit_));
    }
  }
  bundleCap_ = cap_;
  bundleJoint_ = joint_;
  bundleMiter_ = miterLimit_;
  // SetClip gives its argument to the bundle, so the saved clip is copied once more.
  SetClip(saved.clip ? static_cast<GClip*>(saved.clip->DeepCopy()) : new GClipToPage());
}

void GJobSettingsContext::CarrySettings(GJobSettingsContext& target, GJobSettingsContext& source) {
  MPersistentObject* from = source.SettingsGroup(362);
  MPersistentObject* to = target.SettingsGroup(362);
  // Both groups must exist before anything is detached, because the settings are moved, not
  // copied, and would otherwise have no owner.
  if (!from || !to) return;
  for (uint32_t key : {975u, 1000u, 999u, 1007u, 1008u, 1017u}) {
    if (MPersistentObject* carried = from->RemoveByKey(key)) to->Add(carried);
  }
}

void GJobSettingsContext::InvalidateCaches(const GPrinterIdentity* identity) {
  GDriverServices::InvalidateCaches(identity);
  // The tree is reset when a document start has gone through it since the last reset here; an
  // unused tree is left alone.
  if (treeUsed_ && GetConfigurationRoot()) GetConfigurationRoot()->Reset();
  treeUsed_ = 0;
  abort_ = 0;
  pageFlag_ = 0;
  BeginJob();
  documentPending_ = 0;
  documentOpen_ = 0;
  documentName_ = RWWString();
  outputName_ = RWWString();
  fonts_ = std::make_unique<GFontDatabase>(this);
  // BeginJob above has just worked out value296_ and pageScaling_ from the settings; clearing them
  // afterwards means its results do not last beyond this call.
  value296_ = 0;
  pageScaling_ = 0;
  pageScaleFlag_ = 0;
  scaleDocument_.reset();
}

int32_t GJobSettingsContext::FreeMemory() {
  bundle_ = std::make_unique<GGraphicBundle>();
  // -1 matches no cap or joint a job starts with, so the next restore of a saved state writes them
  // into the new bundle again.
  bundleCap_ = bundleJoint_ = -1;
  bundleMiter_ = -1.0f;
  clip_.reset();
  if (fontCache_) fontCache_->Clear();
  // No database remains after this; ReleaseFonts checks for that, and InvalidateCaches makes a new
  // one.
  fonts_.reset();
  scaleDocument_.reset();
  jobState_ = 0;
  further_[0] = further_[1] = 0;
  return 1;
}

MPersistentObject* GJobSettingsContext::SettingsGroup(uint32_t key) {
  MPersistentObject* settings = GetCurrentSettings();
  return settings ? settings->FindByKey(key) : nullptr;
}

MPersistentObject* GJobSettingsContext::TopSetting(uint32_t key) {
  MPersistentObject* settings = GetCurrentSettings();
  std::unique_ptr<GCompositeIterator> it(settings ? settings->CreateIterator() : nullptr);
  while (it && it->Advance()) {
    MPersistentObject* child = it->Current();
    if (child && child->GetKey() == key) return child;
  }
  return nullptr;
}

MPersistentObject* GJobSettingsContext::GroupSetting(uint32_t group, uint32_t key) {
  // The group wins over the top of the tree; group 0 skips straight to the top.
  if (MPersistentObject* found = group ? SettingsGroup(group) : nullptr) {
    if (MPersistentObject* child = found->FindByKey(key)) return child;
  }
  return TopSetting(key);
}

int16_t GJobSettingsContext::SettingValue(uint32_t group, uint32_t key, int16_t fallback) {
  auto* value = As<GValueAttribute>(GroupSetting(group, key));
  // The fallback also covers a setting that exists but is not a GValueAttribute.
  return value ? value->GetValue() : fallback;
}

int16_t GJobSettingsContext::ValueOf(const MPersistentObject* group, uint32_t key,
                                     int16_t fallback) {
  auto* value = Child<GValueAttribute>(group, key);
  return value ? value->GetValue() : fallback;
}

bool GJobSettingsContext::Capability(uint32_t attribute, uint32_t bit, bool* exists) {
  auto* group = GetPrinterConfiguration() ? GetPrinterConfiguration()->FindByKey(112) : nullptr;
  auto* capabilities = Child<GCapabilities>(group, attribute);
  // The result is false both for a clear bit and for a missing attribute; exists tells the two
  // apart.
  if (exists) *exists = capabilities != nullptr;
  return capabilities && capabilities->IsSet(bit);
}

// Sets the per-job fields from the settings, the printer configuration and the application flags.
// The order matters within it: the back end class is needed by the PostScript and pass-through
// choices, and the graphics mode by page scaling and clipping. Paths, saved line states and the
// clip of an earlier job are dropped at the end.
int32_t GJobSettingsContext::BeginJob() {
  jobState_ = 0;
  documentPending_ = 0;
  documentOpen_ = 0;
  further_[0] = further_[1] = 0;
  suppressDrawing_ = 0;
  cap_ = 0;
  joint_ = 1;
  miterLimit_ = 10.0f;
  *color_ = kDefaultColor;
  RegisterFonts();

  flag293_ = JobValue(293, 0) == 1;
  textBlack_ = JobValue(585, 0) == 1;

  GPeripheral* generator = GetPDLGenerator();
  backEndClass_ = generator ? static_cast<int16_t>(generator->ClassId()) : 0;
  postScript_ = backEndClass_ == kPostScriptBackEnd;
  const bool pclXl = backEndClass_ == kPclXlBackEnd;
  perPage_ = 0x8000;
  passThrough_ = 0;

  bool has565 = false;
  // Applies when attribute 565 is present with bit 0 clear; a missing attribute leaves
  // pass-through off.
  if (!Capability(565, 0, &has565) && has565) {
    if (pclXl) {
      GOSFactory* factory = GetOSFactory();
      // This back end also needs a non-zero PassThrough value in the printer data, and then its
      // name attribute is changed to match.
      if (factory && factory->GetPrinterDataDword(this, RWWString(u"PassThrough"), 0) != 0) {
        passThrough_ = 1;
        if (auto* name = Child<GStringAttribute>(GetPrinterConfiguration(), 560)) {
          name->SetValue("PCL 6e");
        }
      }
    } else {
      passThrough_ = 1;
    }
  }

  // Stays -1 without the PostScript back end or without setting 570. Otherwise 0 asks the printer
  // setting and gives 1 or 0, 1 gives 1, and any other value gives 2.
  postScriptA_ = -1;
  postScriptB_ = 0;
  if (postScript_) {
    if (auto* a = As<GValueAttribute>(JobSetting(570))) {
      // Where setting 570 exists it overrules what 293 gave above; the flag comes back on for
      // value 1 alone.
      flag293_ = 0;
      postScriptA_ = 2;
      if (a->GetValue() == 0) {
        postScriptA_ = GetPrinterSettingValue() != 0 ? 1 : 0;
      } else if (a->GetValue() == 1) {
        flag293_ = 1;
        postScriptA_ = 1;
      }
    }
    const int16_t b = JobValue(571, 0);
    if (b >= 0 && b <= 2) postScriptB_ = b;
  }

  const uint32_t flags = GetAppFlags();
  const int16_t mode = JobValue(255, 0);
  // A setting from 1 to 3 wins. Otherwise the flags decide, with 0x200000 ahead of 0x400000: if
  // both are set the mode is 3, and with neither it is 1.
  if (mode >= 1 && mode <= 3) {
    graphicsMode_ = mode;
  } else if (flags & 0x200000) {
    graphicsMode_ = 3;
  } else if (flags & 0x400000) {
    graphicsMode_ = 2;
  } else {
    graphicsMode_ = 1;
  }
  if (graphicsMode_ != 3) {
    // Each flag asks for one bit of attribute 136. Where that bit is clear or the attribute is
    // missing, modes 1 and 2 give way to 3.
    if ((flags & 0x04000000) && !Capability(136, 1)) graphicsMode_ = 3;
    if ((flags & 0x08000000) && !Capability(136, 2)) graphicsMode_ = 3;
  }

  if (auto* v = As<GValueAttribute>(JobSetting(296))) {
    // 0 becomes 1, 3 becomes 2, anything else 0. Without the setting the earlier value stays.
    value296_ = v->GetValue() == 0 ? 1 : v->GetValue() == 3 ? 2 : 0;
  }
  pageScaling_ = 0;
  bool has135 = false;
  const bool bit1 = Capability(135, 1, &has135);
  if (has135) {
    // A set bit switches scaling off: bit 1 is the one for mode 1, bit 4 for the other modes.
    // Without attribute 135 scaling stays off too.
    const bool off = graphicsMode_ == 1 ? bit1 : Capability(135, 4);
    GPeripheral* root = GetConfigurationRoot();
    pageScaling_ = !off && root && root->CanComputePageScale();
  }

  clipCapability_[0] = Capability(113, 1);
  clipCapability_[1] = Capability(120, 9) && graphicsMode_ == 1 &&
                       (!(flags & 0x800000) || clipCapability_[0]);
  // Entry 0 must be read first, as entry 1 may depend on it. Clearing it here keeps entry 0 from
  // being set while entry 1 is not.
  if (!clipCapability_[1]) clipCapability_[0] = 0;
  if (pclXl && (flags & 0x8)) clipCapability_[0] = clipCapability_[1] = 0;

  // PostScript with a second paper (279) or option 266 set.
  postScriptOption_ = (flags & 0x20000) && postScript_ &&
                      (ValueOf(GetCurrentSettings(), 279, 0) != 0 ||
                       ValueOf(SettingsGroup(329), 266, 0) != 0);

  DropPaths();
  lineStack_.clear();
  clip_.reset();
  scaleDocument_.reset();
  return 0;
}

void GJobSettingsContext::SetColorMode(int32_t mode) {
  GPeripheral* root = GetConfigurationRoot();
  GConfiguration* configuration = root ? root->GetConfiguration() : nullptr;
  // Mode 2 takes the weights block, mode 1 the tables block.
  const int32_t chosen = mode == 2   ? GGrayConversion::kWeighted
                         : mode == 1 ? GGrayConversion::kTables
                                     : GGrayConversion::kFixed;
  gray_.ChooseFromConfiguration(chosen, configuration);
}

bool GJobSettingsContext::UseRasterGraphics(bool argument) const {
  // Mode 3 answers true whatever the argument, mode 2 the opposite of the argument, and mode 1
  // false.
  if (graphicsMode_ == 3) return true;
  if (graphicsMode_ == 2) return !argument;
  return false;
}

const GCustomMediaSize* GJobSettingsContext::FindCustomSize(int16_t id) {
  MPersistentObject* list = SettingsGroup(276);
  if (!list) return nullptr;
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  while (it && it->Advance()) {
    MPersistentObject* child = it->Current();
    if (child && child->IsKindOf(GCustomMediaSize::kClassId) &&
        static_cast<GCustomMediaSize*>(child)->GetId() == id) {
      return static_cast<GCustomMediaSize*>(child);
    }
  }
  return nullptr;
}

uint32_t GJobSettingsContext::FirstSheetPages() {
  // Pages up to this number count as the first sheet. With the answer 2, pages 1 and 2 belong to
  // it and page 3 is the first one after.
  return SettingValue(362, 253, 0) != 0 && SettingValue(362, 279, 0) == 0 ? 2 : 1;
}

GMedia* GJobSettingsContext::GetMediaForPaperAt(int16_t paperId, int16_t orientation,
                                                int16_t xResolution, int16_t yResolution) {
  GMedia* medium = nullptr;
  // Ids from 0x4000 up to kLastUserFormId are looked up among the custom sizes, others in the
  // pool. The result is new and belongs to the caller; null means the paper was not found.
  if (paperId >= 0x4000 && paperId <= kLastUserFormId) {
    const GCustomMediaSize* size = FindCustomSize(paperId);
    if (size) {
      medium = CreateCustomMediaForOrientation(*size, GetPrinterConfiguration(), xResolution,
                                               yResolution, orientation);
    }
  } else {
    GMediaPool* pool = GetMediaList();
    GMedia* listed =
        pool ? pool->FindMedia(paperId, orientation, xResolution, yResolution) : nullptr;
    // An id the pool does not list, such as one an earlier model gave the
    // paper, goes through its spooler form to the id that form has now.
    uint16_t form = 0;
    int16_t current = paperId;
    // The second search is made only for a different id below 0x4000, since the same id has just
    // failed and higher ones are not pool papers.
    if (!listed && pool && PaperIdToFormIndex(paperId, form) && FormIndexToPaperId(form, current) &&
        current != paperId && current < 0x4000) {
      listed = pool->FindMedia(current, orientation, xResolution, yResolution);
    }
    // The pool keeps its entry; the caller gets a copy it may change and must delete.
    if (listed) medium = new GMedia(*listed);
  }
  // Edge-to-edge printing: the same margins on every side.
  if (medium && ValueOf(GetCurrentSettings(), 442, 0) == 1) MakeSymmetricMedia(*medium);
  return medium;
}

GMedia* GJobSettingsContext::GetMediaForPaper(int16_t paperId) {
  const int16_t orientation = SettingValue(362, 265, 0);
  MPersistentObject* resolution = ResolutionSetting();
  const int16_t x = ValueOf(resolution, 323, 600);
  // A missing y resolution follows x: 1200 without a y value gives 1200 by 1200, and with neither
  // both are 600.
  const int16_t y = ValueOf(resolution, 324, x);
  return GetMediaForPaperAt(paperId, orientation, x, y);
}

void GJobSettingsContext::SetMediaDeviceName(GState* state) {
  // Exchanges the paper id in the state for its medium under key 259. When there is no id or no
  // medium is found, the state stays as it was.
  auto* paper = Child<GValueAttribute>(state, 260);
  if (!paper) return;
  GMedia* medium = GetMediaForPaper(paper->GetValue());
  if (!medium) return;
  // The first sheet, or a pageFlag_ of 1, takes the name under 261 and later pages the one under
  // 262. A document state made while pageCounter_ is 0 therefore gets 261.
  const uint32_t nameKey = pageCounter_ <= FirstSheetPages() || pageFlag_ == 1 ? 261 : 262;
  if (auto* name = As<GStringAttribute>(JobSetting(nameKey))) medium->SetDeviceName(name->GetValue());
  medium->SetKey(259);
  Drop(state->Remove(paper));
  state->Add(medium);
}

void GJobSettingsContext::ReconcileSettings() {
  MPersistentObject* document = SettingsGroup(362);
  MPersistentObject* page = SettingsGroup(363);
  if (!document || !page) return;
  // A device mode may ask for no copies at all; that prints one.
  const int16_t count = std::max<int16_t>(JobValue(291, 1), 1);
  // The lookup may find the document's own.
  ReplaceWithCopy(document, 291, JobSetting(291));
  // Setting 310 must be 1, and one of 292 and 451 must be 1 as well.
  const bool collated = SettingValue(365, 310, 0) == 1 &&
                        (JobValue(292, 0) == 1 || SettingValue(365, 451, 0) == 1);
  Drop(document->RemoveByKey(247));
  Drop(page->RemoveByKey(257));
  // The count goes to one side, so that document and page copies do not multiply. Three collated
  // copies give 247 = 3 and 257 = 1; uncollated, 247 = 1 and 257 = 3.
  document->Add(new GValueAttribute(collated ? count : 1, 247));
  page->Add(new GValueAttribute(collated ? 1 : count, 257));
}

int32_t GJobSettingsContext::SetCopyCount(int32_t& requested) {
  auto* current = As<GValueAttribute>(JobSetting(291));
  const int32_t previous = current ? current->GetValue() : 1;
  // No copies at all would print nothing: one copy is the least.
  if (requested < 1) requested = 1;
  auto* range = Child<GRangeAttribute>(GetConfigurationRoot() ? GetConfigurationRoot()->GetConfiguration()
                                                              : nullptr,
                                       199);
  // requested is also an output: the caller sees the count actually used. With a maximum of 99, a
  // request for 500 comes back as 99.
  if (range && requested > range->GetMaximum()) requested = range->GetMaximum();
  // The attribute holds 16 bits, and without a range nothing else would bound the count before the
  // casts below.
  if (requested > 0x7FFF) requested = 0x7FFF;
  if (current) {
    current->SetValue(static_cast<int16_t>(requested));
  } else if (MPersistentObject* group = SettingsGroup(364)) {
    group->Add(new GValueAttribute(static_cast<int16_t>(requested), 291));
  }
  // The collated and uncollated counts derive from 291 and must follow the change.
  ReconcileSettings();
  return previous;
}

// A copy of the settings group as a state with the key; an empty state
// when the group is missing or is not a state.
static GState* CopyAsState(MPersistentObject* group, uint32_t key) {
  GState* state = nullptr;
  if (group && group->IsKindOf(GState::kClassId)) state = static_cast<GState*>(group->DeepCopy());
  if (!state) state = new GState(key);
  // A copied group arrives under its own key, which this replaces.
  state->SetKey(key);
  return state;
}

// Builds a new state for the caller from the document group, then fills in what back ends and
// filters read from elsewhere. ReconcileSettings comes first so that the copied group already has
// the right copy count, and the duplex plan comes last because it judges the finished state.
GState* GJobSettingsContext::MakeDocumentState() {
  ReconcileSettings();
  GState* state = CopyAsState(SettingsGroup(362), 246);
  // A model may keep document settings at the top of the tree; so the
  // speed mode (1009) that the PJL header reads and the pattern scaling
  // (277) that the back ends read.
  for (uint32_t key : {248u, 249u, 253u, 260u, 265u, 270u, 272u, 279u, 280u, 901u, 1009u, 277u}) {
    // A value already copied from the document group wins over the one found by the lookup.
    if (!state->FindByKey(key)) CopyInto(DocumentSetting(key), state);
  }
  // What the layout filters read: n-up (329), scale (269), fit to paper
  // (271), margins (711, 713), symmetrical duplex (983), the booklet's
  // sheet order (288) and the back cover (920, 921, 973).
  for (uint32_t key : {329u, 269u, 271u, 711u, 713u, 983u, 288u, 920u, 921u, 973u}) {
    if (!state->FindByKey(key)) CopyInto(DocumentSetting(key), state);
  }
  CopyChild(GetCurrentSettings(), 442, state);
  Drop(state->RemoveByKey(1012));
  state->Add(new GValueAttribute(IsDirectConnection(GetFourthName()) ? 1 : 3, 1012));
  SetMediaDeviceName(state);
  // A paper id in the state is exchanged for its medium; without one the
  // feature is switched off.
  const auto paperToMedium = [&](uint32_t paperKey, uint32_t mediumKey) {
    auto* paper = Child<GValueAttribute>(state, paperKey);
    GMedia* medium = paper ? GetMediaForPaper(paper->GetValue()) : nullptr;
    if (paper) Drop(state->Remove(paper));
    if (medium) {
      medium->SetKey(mediumKey);
      state->Add(medium);
    }
    return medium != nullptr;
  };
  // The paper is exchanged only when 270 is 1; in other cases the short circuit leaves the id
  // under 272 in place.
  if (ValueOf(state, 270, 0) == 1 && !paperToMedium(272, 273)) {
    SetValue(state, 270, 0);
  }
  const int16_t other = ValueOf(state, 279, 0);
  // The exchange runs before postScriptOption_ is tested, so the medium replaces the id under 280
  // even when that option then sets 279 to 0.
  if ((other == 1 || other == 2) && (!paperToMedium(280, 281) || postScriptOption_)) {
    SetValue(state, 279, 0);
  }
  for (uint32_t key : {293u, 296u, 297u, 405u}) CopyInto(JobSetting(key), state);
  if (JobSetting(295)) {
    for (uint32_t key : {304u, 295u, 208u, 227u}) CopyInto(JobSetting(key), state);
  }
  if (auto* mode = As<GValueAttribute>(JobSetting(910))) {
    state->Add(mode->DeepCopy());
    SetColorMode(mode->GetValue() == 22 ? 1 : 0);
  }
  CopyInto(JobSetting(911), state);
  if (postScript_) {
    for (uint32_t key : {582u, 584u, 583u, 570u, 571u, 605u, 608u}) CopyInto(JobSetting(key), state);
  }
  // GetSelectedEntry answers a new object each time, which the state takes over.
  state->Add(GetSelectedEntry());
  state->Add(new GValueAttribute(static_cast<int16_t>(further_[0]), 600));
  // A medium nobody turns prints one side a sheet from the start, so that
  // its pages, the filters and the manual-duplex question agree.
  unturned_ = zkjob::PlanDuplex(state, GetPrinterConfiguration()).Unturned();
  // unturned_ is kept so that MakePageStart can make the same change in page states.
  if (unturned_) SetValue(state, zkjob::kDuplexKey, 0);
  return state;
}

GDocumentStart* GJobSettingsContext::MakeDocumentStart(const RWWString& document,
                                                       const RWWString& output) {
  // Must be 0 before MakeDocumentState runs, as the medium's device name is chosen by the page
  // number.
  pageCounter_ = 0;
  pageScaleNumber_ = 0;
  return new GDocumentStart(document, output, this, MakeDocumentState(), 0);
}

GDocumentEnd* GJobSettingsContext::MakeDocumentEnd() {
  return new GDocumentEnd(RWWString(), RWWString(), new GState(246), 0);
}

GPageStart* GJobSettingsContext::MakePageStart() {
  // Counted before anything else, so the first page is 1 and the choices below see the new number.
  ++pageCounter_;
  GState* state = CopyAsState(SettingsGroup(363), 256);
  // Page states take these from the document's group or the top of the tree. If neither has the
  // value, the page's own copy is removed.
  for (uint32_t key : {265u, 260u, 249u, 253u}) ReplaceWithCopy(state, key, GroupSetting(362, key));
  if (unturned_ && state->FindByKey(zkjob::kDuplexKey)) SetValue(state, zkjob::kDuplexKey, 0);
  Drop(state->RemoveByKey(258));
  // With a first sheet of two pages and 264 set to 1, pages 1 and 2 keep the source under 258, and
  // page 3 gets the value of 263 stored under 258.
  if (pageCounter_ > FirstSheetPages() && JobValue(264, 0) == 1 && pageFlag_ == 0) {
    if (auto* source = As<GValueAttribute>(JobSetting(263))) {
      state->Add(new GValueAttribute(source->GetValue(), 258));
    }
  } else {
    CopyInto(JobSetting(258), state);
  }
  SetMediaDeviceName(state);
  GPeripheral* root = GetConfigurationRoot();
  if (pageScaling_ && root) {
    // Made once and reused for later pages; BeginJob, InvalidateCaches and FreeMemory drop it.
    if (!scaleDocument_) scaleDocument_.reset(MakeDocumentState());
    pageScale_ = root->GetPageScale(scaleDocument_.get(), state, pageCounter_, 0);
    pageScaleNumber_ = pageCounter_;
    const bool unit = RealIsOne(pageScale_.x) && RealIsOne(pageScale_.y);
    const bool zero = RealIsZero(pageScale_.x) && RealIsZero(pageScale_.y);
    // Set for a scale that changes something: (0.5, 0.5) sets it, while (1, 1) and (0, 0) do not.
    pageScaleFlag_ = !unit && !zero;
  }
  return new GPageStart(state, 0);
}

GPageEnd* GJobSettingsContext::MakePageEnd() {
  auto* state = new GState(256);
  CopyChild(SettingsGroup(363), 257, state);
  // 0 marks the scale as not worked out, so EnsurePageScale acts again for the next page.
  if (pageScaling_) pageScaleNumber_ = 0;
  perPage_ = 0x8000;
  return new GPageEnd(state, 0);
}

void GJobSettingsContext::BeginDocument(const RWWString& document, const RWWString& output) {
  documentName_ = document;
  outputName_ = output;
  // Only the names are noted here; SendPendingDocumentStart builds and sends the command.
  documentPending_ = 1;
}

uint16_t GJobSettingsContext::SendPendingPageStart() {
  if (!pagePending_) return 0;
  // Goes to SendAndCheck directly: SendCommand would call this method again while pagePending_ is
  // still set. The page counts as open even after an error, so its start is not sent twice.
  const uint16_t code = SendAndCheck(MakePageStart());
  pagePending_ = 0;
  pageOpen_ = 1;
  return code;
}

uint16_t GJobSettingsContext::SendCommand(GCommand* command) {
  // Holds the command from the start, so that it is released when an earlier step fails and it is
  // not sent.
  GCommandRef held(command);
  uint16_t code = CheckBeforeSend();
  if (code == 0) code = SendPendingPageStart();
  if (code != 0) return code;
  return SendAndCheck(held.Release());
}

namespace {

// The first non-zero code of the error commands in the answer; found is
// set when there is any error command.
uint16_t ErrorIn(const GCommand* answer, bool& found) {
  if (!answer) return 0;
  if (answer->IsKindOf(GErrorCommand::kClassId)) {
    // An error command may carry code 0, so found is reported apart from the code.
    found = true;
    return static_cast<const GErrorCommand*>(answer)->GetErrorCode();
  }
  if (!answer->IsKindOf(GCommandComposite::kClassId)) return 0;
  const auto* composite = static_cast<const GCommandComposite*>(answer);
  uint16_t code = 0;
  for (uint32_t i = 0; i < composite->GetChildCount(); ++i) {
    const GCommand* child = composite->ChildAt(i);
    if (!child || !child->IsKindOf(GErrorCommand::kClassId)) continue;
    found = true;
    const uint16_t childCode = static_cast<const GErrorCommand*>(child)->GetErrorCode();
    // The first non-zero code is kept: children with 0, 5 and 7 give 5.
    if (code == 0) code = childCode;
  }
  return code;
}

}  // namespace

uint16_t GJobSettingsContext::SendAndCheck(GCommand* command) {
  GCommandRef held(command);
  // A non-zero answer from the gate is returned as the result, and the command goes no further.
  if (const uint16_t refused = gate_.Ask(command)) return refused;
  GPeripheral* root = GetConfigurationRoot();
  if (!root) return kNoDocumentPending;
  // A failed job sends nothing more: the abort has already gone down.
  if (jobState_ == kJobFailed && failed_) return lastError_;
  GCommandRef answer(root->ProcessCommand(command));
  bool found = false;
  const uint16_t code = ErrorIn(answer.Get(), found);
  if (found) {
    // Sent straight to the root, past the gate and the error check, so an error in the answer to
    // the abort cannot set off another abort.
    GCommandRef abortAnswer(root->ProcessCommand(new GJobAbort(0)));
    jobState_ = kJobFailed;
    failed_ = 1;
    // Later commands are answered with this value, so it must not be 0 even when the error command
    // carried none.
    lastError_ = code != 0 ? code : kNoDocumentPending;
  }
  return code;
}

uint16_t GJobSettingsContext::SendPendingDocumentStart() {
  if (!documentPending_) {
    jobState_ = kJobFailed;
    return kNoDocumentPending;
  }
  GPeripheral* root = GetConfigurationRoot();
  if (treeUsed_ && root) root->Reset();
  // Cleared before the start is sent; otherwise SendAndCheck would answer the last job's error
  // when that job had failed.
  failed_ = 0;
  const uint16_t code = SendAndCheck(MakeDocumentStart(documentName_, outputName_));
  treeUsed_ = 1;
  if (code != 0) jobState_ = kJobFailed;
  documentOpen_ = 1;
  documentPending_ = 0;
  return code;
}

void GJobSettingsContext::MakeSymmetricMedia(GMedia& medium) {
  MPersistentObject* settings = GetCurrentSettings();
  int32_t horizontal = ValueOf(settings, 501, 0);
  int32_t vertical = ValueOf(settings, 502, 0);
  const int32_t orientation = medium.GetOrientation();
  // The settings describe the upright page, so the two margins change places for the other
  // orientations.
  if (orientation != 0 && orientation != 180) std::swap(horizontal, vertical);
  // The setting counts ten-thousandths of the resolution's unit: at 600, a value of 2500 gives 150
  // pixels. A page 5100 wide then prints 4800, starting at 150.
  const int32_t x = static_cast<int32_t>(medium.GetXResolution()) * horizontal / 10000;
  const int32_t y = static_cast<int32_t>(medium.GetYResolution()) * vertical / 10000;
  const GShortPoint size = *medium.GetPageSize();
  // Margins wider than the page would make the printable size negative; it stops at 0, and large
  // values at the 16-bit limit.
  const auto clamp = [](int32_t v) { return static_cast<int16_t>(v < 0 ? 0 : v > 0x7FFF ? 0x7FFF : v); };
  GMedia symmetric(*medium.GetName(), size, {clamp(size.x - 2 * x), clamp(size.y - 2 * y)},
                   {clamp(x), clamp(y)}, orientation, medium.GetMediaId(), medium.GetXResolution(),
                   medium.GetYResolution(), 190);
  medium = symmetric;
}

void GJobSettingsContext::SetMediaOrientation(GMedia& medium, int32_t orientation) {
  if (medium.GetOrientation() == orientation) return;
  const int16_t id = medium.GetMediaId();
  // Ids with the high bit set name no medium.
  if (id < 0 || (id > kLastUserFormId && id >= 0x4000)) return;
  std::unique_ptr<GMedia> turned(GetMediaForPaperAt(id, static_cast<int16_t>(orientation),
                                                    static_cast<int16_t>(medium.GetXResolution()),
                                                    static_cast<int16_t>(medium.GetYResolution())));
  // When the paper is not found, the medium keeps its old orientation.
  if (!turned) return;
  // The assignment brings the key of the medium looked up, so the caller's key is saved and put
  // back.
  const uint32_t key = medium.GetKey();
  medium = *turned;
  medium.SetKey(key);
}

MPersistentObject* GJobSettingsContext::FindStoredEntry(uint32_t key) {
  MPersistentObject* selection = JobSetting(379);
  auto* name = Child<GStringAttribute>(selection, 383);
  MPersistentObject* stored = SettingsGroup(366);
  MPersistentObject* list = stored ? stored->FindByKey(378) : nullptr;
  if (!name || !list) return nullptr;
  std::unique_ptr<GCompositeIterator> it(list->CreateIterator());
  while (it && it->Advance()) {
    MPersistentObject* entry = it->Current();
    auto* entryName = Child<GStringAttribute>(entry, 384);
    // Entries are matched by name: 384 in the stored entry against 383 in the selection.
    if (!entryName || !(entryName->GetValue() == name->GetValue())) continue;
    MPersistentObject* found = entry->DeepCopy();
    found->SetKey(key);
    for (uint32_t copied : {382u, 381u}) {
      // The copy takes these two from the selection, not from the stored entry; one the selection
      // lacks is absent from the result.
      Drop(found->RemoveByKey(copied));
      CopyChild(selection, copied, found);
    }
    return found;
  }
  return nullptr;
}

MPersistentObject* GJobSettingsContext::GetSelectedEntry() {
  if (MPersistentObject* found = FindStoredEntry(379)) return found;
  auto* made = new GAttributeComposite(379);
  // The value 2 stands for no selection, as HasSelectedEntry reads it. The caller owns the new
  // composite.
  made->Add(new GValueAttribute(2, 382));
  return made;
}

bool GJobSettingsContext::HasSelectedEntry() {
  MPersistentObject* entry = JobSetting(379);
  auto* value = Child<GValueAttribute>(entry, 382);
  return value && value->GetValue() != 2;
}

uint16_t GJobSettingsContext::SendRawBytes(const uint8_t* data, uint32_t length, uint16_t language,
                                           bool withState, bool remember, bool unchecked) {
  // The command holds at most 0xFFFF bytes: longer data goes in pieces.
  uint32_t offset = 0;
  // Runs at least once, so a length of 0 still sends one empty command. 70000 bytes go as 65535
  // and 4465.
  do {
    const uint32_t piece = std::min<uint32_t>(length - offset, 0xFFFF);
    auto* command = new GPassThroughCommand(data ? data + offset : nullptr,
                                            static_cast<uint16_t>(piece), language, 0);
    if (withState) {
      auto* state = new GGraphicBundle();
      state->Add(new GValueAttribute(1, 601));
      command->AdoptState(state);
    }
    // Must come before the send: the gate then lets this piece, and a page start sent ahead of it,
    // pass without asking the delegate.
    if (remember) gate_.Remember(command);
    const uint16_t code =
        !postScript_ || unchecked ? SendCommand(command) : SendAndCheck(command);
    if (code != 0) return code;
    offset += piece;
  } while (offset < length);
  return 0;
}

uint16_t GJobSettingsContext::EnsurePageScale() {
  if (!pageScaling_ || (pageScaleNumber_ != 0 && pageScaleNumber_ == pageCounter_)) return 0;
  // The command itself does nothing, but SendCommand first sends a pending page start, and making
  // that start works out the scale. Nothing is sent when scaling is off or the current page
  // already has its scale.
  return SendCommand(new GNoCommand(0));
}
