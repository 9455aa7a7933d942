// GConfigurationStreamCodec: the compact record form in which a settings
// tree travels in the device mode (short form: 16-bit version and key
// fields) and in stored settings objects such as "DEKBinPool" (long form:
// 32-bit fields).
//
// Stream: 20 bytes 's', then one root group. A group record is its type
// byte, V, K, a 16-bit length L (the offset of the length field plus L - 1
// is the offset just after the group), its child records and an end byte 0.
// Leaves carry one type byte and their fields; a yes/no or small choice
// (a value of 0..20) is the single byte 110 + value and its key.
//
// Reading is a merge with defaults built from the driver services: each
// group of the stream is matched by key with its counterpart in the default
// tree; a child from the stream stays only when the defaults know its key
// and type, and every default child the stream does not supply is added as
// a copy. An unknown record costs the rest of its group.
//
// The stream is read from untrusted bytes (any application's device mode):
// a stream that is cut short, whose lengths point outside the data or back
// into it, or whose texts and objects cannot be read whole gives no tree at
// all (null), so that the caller keeps its defaults.
//
// The positions of the holders must count the bytes of the typed stream:
// the codec is meant for the native binary and endian streams.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

class GAttributeComposite;
class GCodecDefaults;
class GInputStream;
class GOutputStream;
class MPersistentObject;
class RWInStream;
class RWOutStream;

class GConfigurationStreamCodec {
 public:
  // Modes of Read and Write.
  static constexpr uint16_t kShortForm = 0;
  static constexpr uint16_t kLongForm = 1;

  GConfigurationStreamCodec() = default;
  ~GConfigurationStreamCodec();
  GConfigurationStreamCodec(const GConfigurationStreamCodec&) = delete;
  GConfigurationStreamCodec& operator=(const GConfigurationStreamCodec&) = delete;

  // Writes the preamble and the tree. 1 when the whole tree was written; 0
  // for a bad mode (nothing written), a root that is not a group, a node of
  // a type without a record, a group or text too long for its 16-bit length,
  // or an output that failed. A failed write still leaves every group it
  // opened closed.
  int32_t Write(MPersistentObject* tree, RWOutStream& stream, GOutputStream& holder, uint16_t mode);

  // Reads a stream into a new tree that the caller owns, merged with the
  // defaults of services (built by the first read of this codec and kept);
  // null for a bad mode, a foreign preamble, a root the defaults do not
  // know, or a malformed stream.
  MPersistentObject* Read(RWInStream& stream, GInputStream& holder, GCodecDefaults* services,
                          uint16_t mode);

  // The default group, null before the first read with services.
  const GAttributeComposite* DefaultGroup() const { return defaults_; }

  // A default node that gives a stream node (the font group, the custom
  // size) a known type in one parent group of the defaults, and serves as
  // the defaults of a group read into it, but is never copied into a tree
  // read: it is kept beside the default group, not in it.
  struct Helper {
    const MPersistentObject* parent = nullptr;  // in the default group
    MPersistentObject* node = nullptr;          // owned
  };
  using Helpers = std::array<Helper, 2>;

 private:
  void BuildDefaultGroup(GCodecDefaults& services);

  int32_t shortForm_ = 1;
  GAttributeComposite* defaults_ = nullptr;
  Helpers helpers_{};
};
