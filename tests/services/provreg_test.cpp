/*
 * Exercises a registry that hands out output and query channels from providers registered by name.
 * A stub provider reports a fixed capability word and logs each request, so the tests can tell
 * which providers were asked and which were passed over. The word decides the lists a provider
 * joins: bit 1 leads to output channels and 0x10000 to query channels. Most cases use a local
 * registry; the last goes through the one the whole process shares and must leave it as it found
 * it.
 */
#include "services/provreg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "persist/outchan.h"

namespace {
namespace provreg_test {

// Reports each write as complete and drops the data, since these tests only care which provider
// made the channel.
class NullChannel : public GOutputChannel {
 public:
  explicit NullChannel(const RWWString& name) : GOutputChannel(name) {}
  uint16_t Write(const void*, uint32_t length, uint32_t& written) override {
    written = length;
    return 0;
  }
  bool IsUsable() override { return true; }
};

class PortChannel : public GChannelBase {
 public:
  using GChannelBase::GChannelBase;
  bool IsReady() override { return true; }
  uint16_t Query(GConfiguration*, int32_t) override { return 0; }
};

// Answers channels when told to, and records what it was asked.
class TestProvider : public GProvider {
 public:
  TestProvider(uint32_t word, bool makes) : word_(word), makes_(makes) {}
  uint32_t GetCapabilities() override { return word_; }
  GOutputChannel* OpenChannel(GDriverServices*, const RWCString& name, uint32_t bits,
                              const RWWString& outputName) override {
    // Logged before makes_ is consulted, so a provider that answers null still shows that it was
    // asked.
    asked.push_back(name.Std() + "/" + std::to_string(bits));
    return makes_ ? new NullChannel(outputName) : nullptr;
  }
  GChannelBase* OpenQueryChannel(GDriverServices* services, const RWCString& name, uint32_t bits,
                                 const RWWString& port) override {
    asked.push_back("query " + name.Std() + "/" + std::to_string(bits));
    return makes_ ? new PortChannel(this, services, port) : nullptr;
  }
  // Holds "name/bits" for output requests and "query name/bits" for query requests, in call order.
  std::vector<std::string> asked;

 private:
  uint32_t word_;
  bool makes_;
};

TEST(ProviderRegistry, NamesAreUniqueAcrossBothLists) {
  GProviderRegistry registry;
  TestProvider query(0x10000, true);
  TestProvider output(1, true);
  EXPECT_EQ(registry.Register(&query, "Agent"), 0);
  EXPECT_EQ(registry.Register(&output, "Agent"), 1);  // the name is taken by a query provider
  EXPECT_EQ(registry.Register(&output, "agent"), 0);  // names are case-sensitive
  EXPECT_EQ(registry.Register(nullptr, "none"), 1);
  // The refused registration left nothing behind: one entry per list, although three calls named a
  // real provider.
  EXPECT_EQ(registry.CountProviders(1), 1u);
  EXPECT_EQ(registry.CountProviders(0x10000), 1u);
}

TEST(ProviderRegistry, FirstProviderThatSupportsAndAnswersWins) {
  GProviderRegistry registry;
  TestProvider lacking(2, true);      // lacks bit 1
  TestProvider refusing(3, false);    // supports, makes nothing
  TestProvider answering(7, true);
  TestProvider later(1, true);
  registry.Register(&lacking, "lacking");
  registry.Register(&refusing, "refusing");
  registry.Register(&answering, "answering");
  registry.Register(&later, "later");

  // With bits 1, word 2 is skipped unasked, word 3 is asked but answers null, and word 7 supplies
  // the channel, so the search ends before the fourth provider.
  std::unique_ptr<GOutputChannel> channel(registry.OpenChannel(nullptr, RWWString(u"out.prn"), 1));
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(channel->GetName(), RWWString(u"out.prn"));
  EXPECT_TRUE(lacking.asked.empty());
  EXPECT_EQ(refusing.asked, std::vector<std::string>{"refusing/1"});
  EXPECT_EQ(answering.asked, std::vector<std::string>{"answering/1"});
  EXPECT_TRUE(later.asked.empty());

  // Bit 4 only the third has; no bits at all: every provider qualifies.
  EXPECT_EQ(registry.CountProviders(4), 1u);
  // Words 3, 7 and 1 contain bit 1; word 2 does not.
  EXPECT_EQ(registry.CountProviders(1), 3u);
  EXPECT_EQ(registry.OpenChannel(nullptr, RWWString(u"x"), 8), nullptr);
}

TEST(ProviderRegistry, ProviderWithBothKindsStandsInBothLists) {
  GProviderRegistry registry;
  TestProvider both(0x10001, true);
  registry.Register(&both, "both");
  std::unique_ptr<GOutputChannel> output(registry.OpenChannel(nullptr, RWWString(u"o"), 1));
  std::unique_ptr<GChannelBase> query(registry.OpenQueryChannel(nullptr, RWWString(u"LPT1:"), 0x10000));
  EXPECT_NE(output, nullptr);
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->GetOwner(), &both);
  EXPECT_EQ(query->GetPort(), RWWString(u"LPT1:"));
  EXPECT_TRUE(query->GetFirstText().IsEmpty());
  // One provider gives a count of 2, because it is counted once in each list.
  EXPECT_EQ(registry.CountProviders(0x10001), 2u);

  // A single call removes the provider from both lists.
  EXPECT_EQ(registry.Unregister("both"), 0);
  EXPECT_EQ(registry.CountProviders(0x10001), 0u);
  EXPECT_EQ(registry.OpenQueryChannel(nullptr, RWWString(u"LPT1:"), 0x10000), nullptr);
  EXPECT_EQ(registry.Register(&both, "both"), 0);  // the name is free again
  // Removing an unknown name also returns 0, so the result does not tell whether anything was
  // removed.
  EXPECT_EQ(registry.Unregister("never"), 0);
}

TEST(ProviderRegistry, WordZeroJoinsNoListAndNoQueryProviderAnswersNull) {
  GProviderRegistry registry;
  TestProvider idle(0, true);
  EXPECT_EQ(registry.Register(&idle, "idle"), 0);
  EXPECT_EQ(registry.CountProviders(0xFFFFFFFF), 0u);
  EXPECT_EQ(registry.Register(&idle, "idle"), 0);  // no list holds it, so the name is free
  EXPECT_EQ(registry.OpenQueryChannel(nullptr, RWWString(u"p"), 0x10000), nullptr);
  // Zero bits would suit a provider of any word, so null here means the output list is empty.
  EXPECT_EQ(registry.OpenChannel(nullptr, RWWString(u"p"), 0), nullptr);
}

TEST(Provider, SupportsAndStoredForm) {
  TestProvider provider(0x10003, false);
  // Asking for no bits is always supported; 3 and 0x10001 lie within 0x10003, while 4 does not.
  EXPECT_EQ(provider.Supports(0), 1);
  EXPECT_EQ(provider.Supports(3), 1);
  EXPECT_EQ(provider.Supports(0x10001), 1);
  EXPECT_EQ(provider.Supports(4), 0);
  EXPECT_TRUE(provider.IsKindOf(952));
  EXPECT_TRUE(provider.IsKindOf(751));
  EXPECT_FALSE(provider.IsKindOf(753));
  EXPECT_EQ(provider.ContentsSize(), 16u);
  GProvider& base = provider;
  // The qualified calls bypass the overrides in TestProvider and reach the base versions, which
  // answer null.
  EXPECT_EQ(base.GProvider::OpenChannel(nullptr, "n", 1, RWWString(u"o")), nullptr);
  EXPECT_EQ(base.GProvider::OpenQueryChannel(nullptr, "n", 1, RWWString(u"o")), nullptr);
}

// What one part of the process registers, every other part finds.
TEST(ProviderRegistry, ProcessRegistryIsShared) {
  ASSERT_NE(GetProviderRegistry(), nullptr);
  TestProvider provider(0x10000, true);
  // Other code in the process may have registered providers already, so the checks below compare
  // against this count rather than a fixed number.
  const uint32_t before = GetProviderRegistry()->CountProviders(0x10000);
  ASSERT_EQ(GetProviderRegistry()->Register(&provider, "process-wide"), 0);
  uint32_t seen = 0;
  // The join makes the thread's write to seen visible before it is read.
  std::thread([&seen] { seen = GetProviderRegistry()->CountProviders(0x10000); }).join();
  EXPECT_EQ(seen, before + 1);
  std::unique_ptr<GChannelBase> channel(
      GetProviderRegistry()->OpenQueryChannel(nullptr, RWWString(u"LPT1:"), 0x10000));
  EXPECT_NE(channel, nullptr);
  // The provider is a local object, so its name must leave the shared registry before the test
  // returns, or later lookups would reach a destroyed provider.
  EXPECT_EQ(GetProviderRegistry()->Unregister("process-wide"), 0);
  EXPECT_EQ(GetProviderRegistry()->CountProviders(0x10000), before);
}

}  // namespace provreg_test
}  // namespace
