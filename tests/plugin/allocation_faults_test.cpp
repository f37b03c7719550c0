// The host's allocator failing at the n-th allocation, for every n along the
// send path, the receive path, the key-list refresh and a received key: each
// run ends in one of the defined outcomes, never with the plain text on the
// wire, and every block goes back.
#include <concepts>
#include <cstdlib>

#include "base/seams.h"
#include "base/text.h"
#include "filters/passphrase_cache.h"
#include "keys/keylist.h"
#include "platform/buffer.h"
#include "plugin/plugin_fixture.h"
#include "standin/host_standin.h"

using namespace pellomar;
using namespace plugintest;

namespace {

class AllocationFaults : public ::testing::TestWithParam<gpgtest::Configuration>,
                         protected PluginFixture {
  protected:
    void SetUp() override { setUpPlugin(GetParam().kind); }
    void TearDown() override { tearDownPlugin(); }

    // Runs step with the allocation after skip successful ones failing, for
    // skip = 0, 1, ... until a run makes no allocation fail any more.
    template <typename Step> void everyAllocation(Step step) {
        everyAllocation([&](int) { step(); });
    }
    template <typename Step>
    requires std::invocable<Step, int>
    void everyAllocation(Step step) {
        auto& host = standin::Host::current();
        for (int skip = 0;; ++skip) {
            SCOPED_TRACE("allocation " + std::to_string(skip) + " fails");
            std::size_t live = host.liveBlocks();
            std::size_t before = host.totalAllocations();
            host.failAllocationAfter(skip);
            step(skip);
            bool failedOne = host.totalAllocations() - before > static_cast<std::size_t>(skip);
            host.failAllocationAfter(-1);
            EXPECT_EQ(host.liveBlocks(), live) << "a block was not freed";
            EXPECT_EQ(host.badFrees(), 0u);
            if (!failedOne || ::testing::Test::HasFatalFailure())
                break;
        }
    }
};

TEST_P(AllocationFaults, SendNeverLeaksThePlainText) {
    ContactHandle contact = encryptingContact();
    everyAllocation([&](int skip) {
        seen().sent.clear();
        seen().notices.clear();
        char text[] = {'S', 'e', 'c', 'r', 'e', 't', 0,   'S', 0, 'e', 0,
                       'c', 0,   'r', 0,   'e', 0,   't', 0,   0, 0};
        ChainCall call{contact, 0, unicodeFlag, reinterpret_cast<HostWord>(text)};
        HostWord result = send(call);
        EXPECT_EQ(call.payload, reinterpret_cast<HostWord>(text));
        if (seen().sent.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(seen().notices.size(), 1u);
        } else if (skip == 0) {
            // The host could not hand out the contact's key (the first
            // allocation is its copy of KeyUserID): a setting that cannot be
            // read counts as missing, so the contact has no key.
            EXPECT_EQ(seen().sent[0].text, "Secret");
        } else {
            EXPECT_EQ(result, chainResult);
            EXPECT_EQ(seen().sent[0].text.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
            EXPECT_EQ(seen().sent[0].text.find("Secret"), std::string::npos);
        }
    });
}

TEST_P(AllocationFaults, ReceiveAlwaysPassesAMessageOn) {
    ContactHandle contact = standin::Host::current().addContact();
    std::string message = encryptForOwner("Secret");
    cachePassphrase(homes().owner.userId.c_str(), homes().owner.passphrase.c_str());
    everyAllocation([&] {
        seen().received.clear();
        Received r(contact, message, true);
        char* hostText = r.event.text;
        EXPECT_EQ(receive(r.call), chainResult);
        EXPECT_EQ(r.event.text, hostText);
        EXPECT_EQ(r.event.flags, static_cast<std::uint32_t>(unicodeFlag));
        ASSERT_EQ(seen().received.size(), 1u);
        const std::string& shown = seen().received[0].text;
        // Never the text without its frame and the line above it.
        bool decrypted =
            shown == "<Pellomar Plugin>\r\n" + notSigned + "Secret\r\n</Pellomar Plugin>";
        bool armored = shown.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0;
        EXPECT_TRUE(decrypted || armored) << shown;
    });
}

TEST_P(AllocationFaults, ReceivedKeyAndKeyListRefresh) {
    ContactHandle contact = standin::Host::current().addContact();
    PluginSettings.AutoImportPublicKeys = 0;
    std::string block =
        "-----BEGIN PGP PUBLIC KEY BLOCK-----\nabc\n-----END PGP PUBLIC KEY BLOCK-----\n";
    everyAllocation([&] {
        seen().received.clear();
        Received r(contact, block);
        EXPECT_EQ(receive(r.call), chainResult);
        ASSERT_EQ(seen().received.size(), 1u);
        const std::string& shown = seen().received[0].text;
        EXPECT_TRUE(shown == block || shown.find("You received a public key.") != std::string::npos)
            << shown;
    });
    resetKeyList(publicKeyList);
    everyAllocation([&] {
        seen().notices.clear();
        refreshKeyList(publicKeyList);
        int count = keyListCount(publicKeyList);
        EXPECT_TRUE(count == 2 || (count == 0 && seen().notices.size() == 1u))
            << count << " lines, " << seen().notices.size() << " notices";
        freeKeyList(publicKeyList);
        resetKeyList(publicKeyList);
    });
}

// The C heap (where the runner gathers gpg's output and builds the child's
// environment and input) failing at the n-th allocation, for every n, while
// sending and receiving: the same outcomes as when the host runs out.
int heapCalls = 0;
int heapFailAt = -1;
void* failingHeap(std::size_t size) {
    return heapCalls++ == heapFailAt ? nullptr : std::malloc(size);
}

TEST_P(AllocationFaults, CHeapFailingWhileSendingAndReceiving) {
    ContactHandle contact = encryptingContact();
    std::string message = encryptForOwner("Secret");
    cachePassphrase(homes().owner.userId.c_str(), homes().owner.passphrase.c_str());
    for (int at = 0;; ++at) {
        SCOPED_TRACE("C heap allocation " + std::to_string(at) + " fails");
        seen() = Seen{};
        heapCalls = 0;
        heapFailAt = at;
        setHeapAllocator(failingHeap);
        char text[] = "Secret";
        ChainCall call{contact, 0, 0, reinterpret_cast<HostWord>(text)};
        HostWord sent = send(call);
        Received r(contact, message);
        HostWord received = receive(r.call);
        setHeapAllocator(nullptr);
        bool failedOne = heapCalls > at;

        if (seen().sent.empty()) {
            EXPECT_EQ(sent, 0);
            EXPECT_EQ(seen().notices.size(), 1u);
        } else {
            EXPECT_EQ(sent, chainResult);
            EXPECT_EQ(seen().sent[0].text.rfind("-----BEGIN PGP MESSAGE-----", 0), 0u);
        }
        EXPECT_EQ(received, chainResult);
        ASSERT_EQ(seen().received.size(), 1u);
        const std::string& shown = seen().received[0].text;
        EXPECT_TRUE(shown == "<Pellomar Plugin>\r\n" + notSigned + "Secret\r\n</Pellomar Plugin>" ||
                    shown.rfind("-----BEGIN PGP MESSAGE-----", 0) == 0)
            << shown;
        if (!failedOne) {
            EXPECT_FALSE(seen().sent.empty());
            EXPECT_EQ(shown, "<Pellomar Plugin>\r\n" + notSigned + "Secret\r\n</Pellomar Plugin>");
            break;
        }
        if (::testing::Test::HasFailure())
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Gpg, AllocationFaults, ::testing::ValuesIn(gpgtest::lightConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
