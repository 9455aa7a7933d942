/*
 * Turns saved objects back into memory and writes each as indented text, one line per node. The
 * reading loop takes one top-level object at a time, hands it to a fresh printer, then frees it
 * before the next read. Within a printer, control recurses: a node's line is written first with
 * its class, key and values, then its children are visited one level deeper. The printer keeps a
 * set of visited addresses and a node count for the whole tree, and these decide where the descent
 * stops.
 */
#include "model/objdump.h"

#include <memory>
#include <set>
#include <vector>

#include "config/attrcomp.h"
#include "config/capabil.h"
#include "config/custmed.h"
#include "config/devfont.h"
#include "config/dither.h"
#include "config/formtray.h"
#include "config/gconfig.h"
#include "config/gstate.h"
#include "config/margins.h"
#include "config/media.h"
#include "config/optmedia.h"
#include "config/paperdev.h"
#include "config/periph.h"
#include "config/rangeattr.h"
#include "config/tray.h"
#include "config/valattr.h"
#include "persist/countptr.h"
#include "persist/passoc.h"
#include "persist/pobject.h"
#include "persist/pstreams.h"
#include "persist/pvalues.h"
#include "persist/resmap.h"
#include "rw/factory.h"
#include "rw/rwerr.h"
#include "rw/rwstore.h"

namespace zkmodel {
namespace {

// Deeper trees and larger dumps are cut off: a malformed file must not make
// the printer walk without end.
constexpr int kMaxDepth = 64;
constexpr uint32_t kMaxNodes = 1000000;

// Keeps a dumped string on one line of printable ASCII. Quotes and backslashes get a backslash,
// and bytes below 0x20 or from 0x7F up become \x and two hex digits: 0xE9 gives kHex[14] and
// kHex[9], so \xE9.
std::string Quoted(const RWCString& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.Length(); ++i) {
    // The unsigned cast matters where char is signed: a byte such as 0xE9 would otherwise be
    // negative, and c >> 4 would index before the start of kHex.
    const unsigned char c = static_cast<unsigned char>(text.Data()[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

class Printer {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}

  // Writes the node's line before testing any limit, so a cut-off or repeated node still shows its
  // class, key and values. A null object gets a line too, but is not counted. The role, if given,
  // labels what the node is to its parent.
  void Node(const RWCollectable* object, int depth, const char* role = nullptr) {
    Indent(depth);
    if (role) out_ << role << ": ";
    if (!object) {
      out_ << "(null)\n";
      return;
    }
    const RWStringID name = RWClassIdToStringId(object->ClassId());
    out_ << name.Data();
    const auto* persistent = dynamic_cast<const MPersistentObject*>(object);
    if (persistent) out_ << " key=" << persistent->GetKey();
    Values(object);
    // The count goes up first, so repeated nodes count as well. A node at depth 64 is still
    // printed, but its children are not. Returning before the insert below leaves a cut-off node
    // unrecorded, so it can still be expanded if met again at a shallower depth.
    if (++nodes_ > kMaxNodes || depth >= kMaxDepth) {
      out_ << " ...\n";
      return;
    }
    // The insert fails for an address already visited. This must come before the descent: an
    // object that contains itself, directly or through others, would otherwise be expanded again
    // at each level.
    if (!seen_.insert(object).second) {
      out_ << " (shared, shown above)\n";
      return;
    }
    out_ << '\n';
    if (persistent) Children(const_cast<MPersistentObject*>(persistent), depth + 1);
  }

 private:
  void Indent(int depth) {
    for (int i = 0; i < depth; ++i) out_ << "  ";
  }

  // Appends to the line Node has begun and leaves the line end to Node. The first cast that
  // succeeds wins, so a test for a derived class must stand before the test for its base. A type
  // without a branch adds nothing.
  void Values(const RWCollectable* o) {
    if (auto* v = dynamic_cast<const GValueAttribute*>(o)) {
      out_ << " value=" << v->GetValue();
    } else if (auto* v32 = dynamic_cast<const GValue32Attribute*>(o)) {
      out_ << " value=" << v32->GetValue();
    } else if (auto* s = dynamic_cast<const GStringAttribute*>(o)) {
      out_ << " text=" << Quoted(s->GetValue());
    } else if (auto* r = dynamic_cast<const GRangeAttribute*>(o)) {
      out_ << " value=" << r->GetValue() << " range=" << r->GetMinimum() << ".." << r->GetMaximum()
           << " step=" << r->GetStep();
    } else if (auto* d = dynamic_cast<const GDisplayStringAttribute*>(o)) {
      out_ << " id=" << d->GetDisplayString().GetStringId()
           << " text=" << Quoted(d->GetDisplayString().GetText());
    } else if (auto* m = dynamic_cast<const GMedia*>(o)) {
      out_ << " name=" << Quoted(*m->GetName()) << " id=" << m->GetMediaId() << " page="
           << m->GetPageSize()->x << "x" << m->GetPageSize()->y << " origin="
           << m->GetPrintableOrigin()->x << "," << m->GetPrintableOrigin()->y << " extent="
           << m->GetPrintableExtent()->x << "x" << m->GetPrintableExtent()->y
           << " orientation=" << m->GetOrientation() << " dpi=" << m->GetXResolution() << "x"
           << m->GetYResolution();
    } else if (auto* t = dynamic_cast<const GTray*>(o)) {
      out_ << " name=" << Quoted(*t->GetName()) << " tray=" << t->GetTrayId()
           << " capacity=" << t->GetCapacity();
    } else if (auto* b = dynamic_cast<const GBin*>(o)) {
      out_ << " name=" << Quoted(*b->GetName()) << " bin=" << b->GetBinId()
           << " capacity=" << b->GetCapacity();
    } else if (auto* u = dynamic_cast<const GPaperHandlingDevice*>(o)) {
      RWCString name;
      u->GetName(name);
      out_ << " name=" << Quoted(name) << " kind=" << u->GetKind() << " optional="
           << u->IsOptional() << " installed=" << u->IsInstalled()
           << " default=" << u->GetDefaultMemberKey();
    } else if (auto* rm = dynamic_cast<const GResourceMapping*>(o)) {
      out_ << " id=" << rm->GetId() << " source=" << rm->GetSourceCode()
           << " mapped=" << rm->GetMappedCode();
    } else if (auto* c = dynamic_cast<const GCustomMediaSize*>(o)) {
      out_ << " id=" << c->GetId() << " name=" << Quoted(*c->GetName()) << " unit=" << c->GetUnit()
           << " size=" << c->GetSize().width << "x" << c->GetSize().height;
    } else if (auto* dm = dynamic_cast<const GDitherMatrix*>(o)) {
      // The int{} conversion makes the stream print a number even if the getter returns a byte
      // type, which would print as a character.
      out_ << " cells=" << int{dm->GetWidth()} << "x" << int{dm->GetHeight()}
           << " dpi=" << dm->GetXResolution();
    } else if (auto* fd = dynamic_cast<const GDeviceFontDescription*>(o)) {
      out_ << " face=" << Quoted(*fd->GetFaceName()) << " weight=" << fd->GetWeight()
           << " italic=" << fd->GetItalic() << " class=" << fd->GetSelectionMethod();
    } else if (auto* fl = dynamic_cast<const GDeviceFontList*>(o)) {
      out_ << " fonts=" << fl->GetCount() << " header=" << fl->GetHeaderValue();
    } else if (auto* sel = dynamic_cast<const GSelectionString*>(o)) {
      out_ << " text=" << Quoted(sel->GetText()) << " value=" << sel->GetValue();
    } else if (auto* bd = dynamic_cast<const GBinaryData*>(o)) {
      out_ << " bytes=" << bd->GetLength();
    } else if (auto* cap = dynamic_cast<const GCapabilities*>(o)) {
      out_ << " bits=" << cap->GetBitCount() << " set=";
      bool any = false;
      // At most the first 4096 bits are listed, however large the stored count is; bits= above
      // still shows the full count. With bits 1 and 2 set the result is set=1,2, and with none it
      // is set=-.
      for (uint32_t i = 0; i < cap->GetBitCount() && i < 4096; ++i) {
        if (!cap->IsSet(i)) continue;
        out_ << (any ? "," : "") << i;
        any = true;
      }
      if (!any) out_ << "-";
    } else if (auto* mp = dynamic_cast<const GMarginPool*>(o)) {
      out_ << " records=" << mp->GetRecordCount();
    } else if (auto* kl = dynamic_cast<const GKeyListAttribute*>(o)) {
      out_ << " owner=" << kl->GetTrayKey() << " keys=";
      for (uint16_t i = 0; i < kl->GetKeyCount(); ++i) out_ << (i ? "," : "") << kl->GetKeyAt(i);
    } else if (auto* fa = dynamic_cast<const GFormToTrayAssociation*>(o)) {
      out_ << " tray=" << fa->GetTray() << " form=" << fa->GetForm()
           << " media=" << fa->GetMediaType();
    } else if (auto* p = dynamic_cast<const GPeripheral*>(o)) {
      out_ << " name=" << Quoted(p->GetName());
    }
  }

  // The depth passed in is already that of the children. The peripheral branch does not return, so
  // a peripheral that is also a composite goes on to have its members walked; the other special
  // cases return once they have shown their contents.
  void Children(MPersistentObject* o, int depth) {
    if (auto* p = dynamic_cast<GPeripheral*>(o)) {
      Node(p->GetConfiguration(), depth, "configuration");
      // A missing initial state is left out, whereas a missing configuration shows as (null).
      if (GState* initial = p->GetInitialState()) Node(initial, depth, "initial state");
    }
    if (auto* a = dynamic_cast<MPersistentAssociation*>(o)) {
      Node(a->GetKeyObject(), depth, "key");
      Node(a->GetValueObject(), depth, "value");
      return;
    }
    if (auto* u = dynamic_cast<GPaperHandlingDevice*>(o)) {
      std::vector<int16_t> keys;
      u->CollectMemberKeys(keys);
      for (int16_t key : keys) {
        const std::string role = "member " + std::to_string(key);
        Node(u->FindMember(key), depth, role.c_str());
      }
      return;
    }
    if (auto* f = dynamic_cast<GFormToTrayDatabase*>(o)) {
      // The walk starts on the association composite itself, so that composite gets no line and
      // its entries appear directly under the database.
      Walk(const_cast<GAttributeComposite*>(f->GetAssociations()), depth);
      return;
    }
    if (auto* fl = dynamic_cast<GDeviceFontList*>(o)) {
      for (uint32_t i = 0; i < fl->GetCount(); ++i) {
        GDeviceFontDescription description;
        if (fl->GetDescription(i, description)) Node(&description, depth);
      }
      return;
    }
    if (o->IsComposite() || dynamic_cast<GDeviceFontListComposite*>(o)) Walk(o, depth);
  }

  // Closes the recursion by passing each child back to Node. The iterator is owned here and must
  // be advanced before the first Current(); a null iterator means no children.
  void Walk(MPersistentObject* parent, int depth) {
    std::unique_ptr<GCompositeIterator> it(parent->CreateIterator());
    while (it && it->Advance()) Node(it->Current(), depth);
  }

  std::ostream& out_;
  std::set<const RWCollectable*> seen_;
  uint32_t nodes_ = 0;
};

}  // namespace

// A new Printer for each call restarts the node limit and the visited set. The set holds bare
// addresses, and a later object may reuse the memory of a freed one, so keeping it across calls
// could mark new objects as shared.
void DumpObject(const RWCollectable* object, std::ostream& out) {
  Printer printer(out);
  printer.Node(object, 0);
}

// Stops at the first object that cannot be read. Trees printed before it stay in out and in the
// objects count, while ok remains false.
DumpResult DumpSavedObjects(const void* bytes, size_t size, std::ostream& out) {
  DumpResult result;
  GPersistentInputStream holder(bytes, size, kBinaryStreamFormat);
  RWInStream* stream = holder.Stream();
  if (!stream) {
    result.failure = "no stream";
    return result;
  }
  // Clears earlier errors so that a message reported below comes from this read.
  RWClearInputErrors();
  while (holder.Position() < static_cast<int64_t>(size)) {
    const int64_t start = holder.Position();
    RWCollectable* object = nullptr;
    ReadObjectPointerFromStream(*stream, object);
    if (!stream->IsGood() || !object) {
      delete object;
      // The offset never falls before the start of the object that failed, even if the position
      // reported after the failure is lower.
      result.offset = holder.Position() >= start ? holder.Position() : start;
      result.failure = RWInputErrorCount() ? RWLastInputError() : "not a whole saved object";
      return result;
    }
    DumpObject(object, out);
    if (auto* persistent = dynamic_cast<MPersistentObject*>(object)) {
      MPersistentObject::DeleteIfUnheld(persistent);
    } else {
      delete object;
    }
    ++result.objects;
  }
  // Input of size 0 never enters the loop and ends here as a failure, with offset 0.
  result.ok = result.objects > 0;
  if (!result.ok) result.failure = "empty file";
  return result;
}

}  // namespace zkmodel
