/*
 * Opens the input as a disk B-tree file and works it with lookups, additions and removals drawn
 * from a hash of the input. A separate layout checker judges the same bytes first; when it accepts
 * them, a std::map starts from the items it found and must agree with the tree's answers from then
 * on. Input it does not accept goes through the same kinds of calls with the answers ignored. The
 * first session must end before the file is opened again and, for accepted input, laid out once
 * more and compared with the map.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/spoolcheck.h"
#include "rw/disktree.h"
#include "rw/rwerr.h"

namespace {

using zkfuzz::Check;

// The input as a private temporary file, removed again.
class TempFile {
 public:
  TempFile(const uint8_t* data, size_t size) {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/zkfuzz-disktree-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so path_ holds the real name
    // afterwards.
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
      return;
    }
    size_t done = 0;
    // write may take fewer bytes than asked for, so it goes on from where the last call stopped.
    while (done < size) {
      const ssize_t n = write(fd, data + done, size - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    // A partly written file is not the input: it is removed, and the empty path tells the caller
    // of the failure.
    if (done != size) {
      unlink(path_.c_str());
      path_.clear();
    }
  }
  ~TempFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // A copy would unlink the file while the other object still names it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A file the independent checker accepts: the library must then take it
// without a single complaint and keep it sound. Small ends and nodes keep
// the checks fast; larger files still go through the library unchecked.
bool IsSound(const std::string& bytes, zkcheck::TreeLayout* tree) {
  zkcheck::FreeLayout free;
  // The four bytes in front of free.first are read below, so it must be at least 4.
  if (!zkcheck::ReadFreeLayout(bytes, &free, nullptr) || free.first < 4) return false;
  if (static_cast<int64_t>(free.end) > static_cast<int64_t>(bytes.size()) + 65536) return false;
  if (!zkcheck::ReadTreeLayout(bytes, free.first, tree, nullptr)) return false;
  if (tree->items.size() != tree->entries || tree->nodeSize > 65536) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + free.first - 4);
  // A little-endian size: the bytes 2C 00 00 00 give 44, the smallest accepted.
  const uint32_t headerArea = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (headerArea < 44) return false;
  std::vector<int32_t> used = tree->nodes;
  used.push_back(free.first);
  return zkcheck::CheckTiling(bytes, free, used, nullptr);
}

// A linear congruential generator. The low bits of such a state repeat soonest, so the top 31 are
// handed out; as an int32_t the result is never negative.
struct Rng {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

class Session {
 public:
  explicit Session(const std::string& path, const char* mode = nullptr)
      : file_(std::make_unique<RWManagedFile>(path.c_str(), mode)),
        tree_(std::make_unique<RWDiskBTree>(file_.get(), 10, false, 16,
                                            RWDiskBTree::kTextKeys)) {}
  ~Session() {
    tree_.reset();
    file_.reset();
  }
  RWDiskBTree& tree() { return *tree_; }

 private:
  // The tree is given a raw pointer to the file, so the file is declared, and thus built, first
  // and goes last.
  std::unique_ptr<RWManagedFile> file_;
  std::unique_ptr<RWDiskBTree> tree_;
};

// Model key of a key passed in: what the tree stores of it.
std::string Stored(const std::string& key, const zkcheck::TreeLayout& t) {
  // Keys of kind 1 keep all their bytes. Others end at the key length or the first NUL: with
  // length 3, "f1234" becomes "f12".
  if (t.keyKind == 1) return key;
  const std::string cut = key.substr(0, static_cast<size_t>(t.keyLength));
  return cut.substr(0, cut.find('\0'));
}

}  // namespace

ZkFuzzOutcome ZkFuzzDiskTree(const uint8_t* data, size_t size) {
  TempFile temp(data, size);
  if (temp.Path().empty()) __builtin_trap();
  const std::string input(reinterpret_cast<const char*>(data), size);
  zkcheck::TreeLayout layout;
  const bool sound = IsSound(input, &layout);

  // Seeding from the whole input makes a run repeatable: the same bytes give the same operations.
  Rng rng{1469598103934665603ull};
  for (size_t i = 0; i < size; ++i) rng.state = (rng.state ^ data[i]) * 1099511628211ull;

  std::map<std::string, int32_t> model(layout.items.begin(), layout.items.end());
  std::vector<std::string> known;
  for (const auto& item : layout.items) known.push_back(item.first);
  const size_t keyLength = sound ? static_cast<size_t>(layout.keyLength) : 16;
  // About a third of the picks reuse a key from the file, so that lookups and removals hit. With
  // four known keys, a pick of 21 divides by 3 and takes known[7 % 4], which is known[3].
  auto makeKey = [&]() {
    const uint32_t pick = rng.Next();
    if (!known.empty() && pick % 3 == 0) {
      return known[pick / 3 % known.size()];
    }
    if (sound && layout.keyKind == 1) {
      std::string key(keyLength, '\0');
      for (char& c : key) c = static_cast<char>(rng.Next());
      return key;
    }
    return "f" + std::to_string(rng.Next() % 5000);
  };

  RWClearInputErrors();
  {
    // Confined to this block, so that tree and file are closed before the file is read back.
    Session s(temp.Path());
    RWDiskBTree& tree = s.tree();
    // Binary keys are read as whole key lengths: pass every key padded.
    const size_t padTo = tree.IsValid() ? static_cast<size_t>(tree.KeyLength()) : 0;
    auto padded = [&](std::string key) {
      if (key.size() < padTo) key.resize(padTo, '\0');
      return key;
    };
    if (sound) {
      Check(tree.IsValid());
      for (const auto& [key, value] : model) {
        const std::string probe = padded(key);
        RWCString found;
        int32_t got = 0;
        Check(tree.LookupEntry(probe.c_str(), found, got) && got == value &&
              found.Std() == key);
      }
    }
    for (int op = 0; op < 24; ++op) {
      const std::string key = padded(makeKey());
      const std::string stored = Stored(key, layout);
      RWCString text;
      // The random value doubles as a marker: a lookup that reports success without setting it
      // will hardly match the model.
      int32_t value = static_cast<int32_t>(rng.Next());
      const uint32_t what = rng.Next() % 3;
      if (what == 0) {
        const bool added = tree.AddEntry(key.c_str(), value);
        if (sound) {
          // Adding succeeds just for a key not yet there; a duplicate is refused and the model
          // keeps its old value.
          Check(added == (model.count(stored) == 0));
          if (added) model[stored] = value;
        }
      } else if (what == 1) {
        const bool removed = tree.RemoveEntry(key.c_str(), text, value);
        if (sound) {
          const auto it = model.find(stored);
          Check(removed == (it != model.end()));
          if (removed) {
            // Compared before the erase, which invalidates the iterator.
            Check(value == it->second && text.Std() == stored);
            model.erase(it);
          }
        }
      } else {
        const bool found = tree.LookupEntry(key.c_str(), text, value);
        if (sound) {
          const auto it = model.find(stored);
          Check(found == (it != model.end()));
          if (found) Check(value == it->second);
        }
      }
    }
    // Not done to a sound file, whose model would then no longer match.
    if (!sound && rng.Next() % 4 == 0) tree.Clear();
  }
  if (sound) Check(RWInputErrorCount() == 0);

  // What was written must read back: sound files stay sound and hold
  // exactly the model.
  {
    Session again(temp.Path(), "rb");
    RWCString text;
    int32_t value = 0;
    std::string probe = "f1";
    // Two more than the key length, so "f1" is not cut even at length 0.
    if (again.tree().IsValid()) probe.resize(static_cast<size_t>(again.tree().KeyLength()) + 2, '\0');
    again.tree().LookupEntry(probe.c_str(), text, value);
  }
  if (sound) {
    const std::string bytes = zkcheck::ReadWholeFile(temp.Path());
    zkcheck::TreeLayout after;
    Check(IsSound(bytes, &after));
    Check(std::map<std::string, int32_t>(after.items.begin(), after.items.end()) == model);
    Check(RWInputErrorCount() == 0);
    return kZkRoundTripped;
  }
  // Input the checker did not accept counts as refused, even if the library opened it.
  return kZkRefused;
}
