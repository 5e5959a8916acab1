// The /24 sweep over Windows Sockets, against listeners that this program
// opens itself on 127.0.0.x: hosts across the range that greet, stay silent
// or do not listen at all, and the addresses that must never be tried.
// WSAPoll takes all 254 connects at once, and the banners of silent hosts are
// waited for side by side.

#include "WinTest.h"
#include "WinsockListener.h"
#include "discovery/SubnetSweep.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>

using namespace wintest;

namespace {

// Phase times as the scan thread uses them.
constexpr int kConnectTimeoutMs = 1200;
constexpr int kBannerTimeoutMs = 800;

struct HostRow
{
    std::string name;
    std::string address;
    std::optional<std::string> greeting; // none: nothing listens there
    bool listed;
    std::string banner; // the bytes of the sweep's one receive
};

struct SeedRow
{
    std::string name;
    std::string seed;
};

// How many handles this process holds (a socket is one), from the system's
// handle list: GetProcessHandleCount answers nothing useful under Wine.
int openHandles()
{
    struct Entry
    {
        ULONG processId;
        BYTE objectType;
        BYTE flags;
        USHORT value;
        PVOID object;
        ULONG access;
    };
    struct Table
    {
        ULONG count;
        Entry entries[1];
    };
    const auto kSystemHandleInformation = SYSTEM_INFORMATION_CLASS(16);
    const auto kInfoLengthMismatch = NTSTATUS(0xC0000004L);
    std::vector<char> buffer(1 << 20);
    NTSTATUS status;
    ULONG length = 0;
    while ((status = NtQuerySystemInformation(kSystemHandleInformation, buffer.data(), ULONG(buffer.size()),
                                              &length)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0)
        return -1;
    ULONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    const char *entries = buffer.data() + offsetof(Table, entries);
    int own = 0;
    for (ULONG i = 0; i < count; ++i) {
        Entry entry;
        std::memcpy(&entry, entries + i * sizeof(Entry), sizeof entry);
        own += entry.processId == GetCurrentProcessId() ? 1 : 0;
    }
    return own;
}

const std::vector<HostRow> &hostRows()
{
    static const std::vector<HostRow> rows {
        // First: the port it is given is then free on 127.0.0.1 too, where the other tests' servers listen.
        {"first host", "127.0.0.1", "SSH-2.0-One\r\n", true, "SSH-2.0-One\r\n"},
        {"OpenSSH banner", "127.0.0.5", "SSH-2.0-OpenSSH_9.9 Test\r\n", true, "SSH-2.0-OpenSSH_9.9 Test\r\n"},
        {"silent host", "127.0.0.7", "", true, ""},
        {"second silent host", "127.0.0.8", "", true, ""},
        {"host 60", "127.0.0.60", "SSH-2.0-Sixty\r\n", true, "SSH-2.0-Sixty\r\n"},
        {"host 61", "127.0.0.61", "SSH-1.99-Old\r\n", true, "SSH-1.99-Old\r\n"},
        {"closed port", "127.0.0.100", std::nullopt, false, ""},
        {"any service on the port", "127.0.0.150", "220 mail.example ESMTP\r\n", true, "220 mail.example ESMTP\r\n"},
        {"banner longer than one receive", "127.0.0.200", std::string(600, 'b'), true, std::string(511, 'b')},
        {"last host, bytes outside ASCII", "127.0.0.254", "SSH-2.0-\xE4\xF6\xFC\r\n", true, "SSH-2.0-\xE4\xF6\xFC\r\n"},
        {"network address is never tried", "127.0.0.0", "SSH-2.0-Zero\r\n", false, ""},
        {"broadcast address is never tried", "127.0.0.255", "SSH-2.0-Broadcast\r\n", false, ""},
    };
    return rows;
}

std::vector<std::string> addressesOf(const std::vector<Sweep::TSweepHit> &hits, std::size_t from)
{
    std::vector<std::string> addresses;
    for (std::size_t i = from; i < hits.size(); ++i)
        addresses.push_back(hits[i].Address);
    return addresses;
}

} // namespace

int main()
{
    Runner runner("tst_win_sweep");
    if (!StartWinsock()) {
        std::printf("FAIL: Windows Sockets could not be started\n");
        return 1;
    }

    runner.table<SeedRow>(
        "seedThatIsNoAddressSweepsNothing",
        {{"words", "not an address"}, {"three parts", "127.0.0"}, {"part above 255", "127.0.256.1"}, {"empty", ""}},
        [](Check &check, const SeedRow &row) {
            std::vector<Sweep::TSweepHit> hits;
            CHECK_EQUAL(check, Sweep::SweepSubnet(row.seed, 22, 100, 100, hits), 0);
            CHECK(check, hits.empty());
        });

    // Every listener shares the one port that the first of them was given.
    std::uint16_t port = 0;
    std::vector<std::unique_ptr<WinsockListener>> listeners;
    std::vector<bool> listening;
    // The first thread and the first socket wait leave the runtime libraries handles
    // that they keep for good: count from after a listener has come and gone.
    {
        WinsockListener warmUp;
        std::string error;
        warmUp.start("127.0.0.1", 0, "", error);
    }
    const int handlesBefore = openHandles();
    for (const HostRow &row : hostRows()) {
        listeners.push_back(std::make_unique<WinsockListener>());
        std::string error;
        listening.push_back(row.greeting && listeners.back()->start(row.address, port, *row.greeting, error));
        if (row.greeting && !listening.back())
            std::printf("note: %s\n", error.c_str());
        if (listening.back() && port == 0)
            port = listeners.back()->port();
    }

    if (port == 0) {
        std::printf("FAIL: no listener could be opened on 127.0.0.1\n");
        return 1;
    }

    std::vector<Sweep::TSweepHit> hits {{"earlier", 1, ""}};
    const int found = Sweep::SweepSubnet("127.0.0.77", port, kConnectTimeoutMs, kBannerTimeoutMs, hits);

    runner.single("hitsAreAppendedInHostOrder", [&](Check &check) {
        const std::vector<std::string> expected {"127.0.0.1",  "127.0.0.5",   "127.0.0.7",   "127.0.0.8",  "127.0.0.60",
                                                 "127.0.0.61", "127.0.0.150", "127.0.0.200", "127.0.0.254"};
        CHECK_EQUAL(check, found, int(expected.size()));
        CHECK_EQUAL(check, hits.front().Address, std::string("earlier")); // appended, never cleared
        CHECK_EQUAL(check, addressesOf(hits, 1), expected);
    });

    std::size_t rowIndex = 0;
    runner.table<HostRow>("eachHost", hostRows(), [&](Check &check, const HostRow &row) {
        const std::size_t index = rowIndex++;
        if (row.greeting && !CHECK(check, listening[index] || !row.listed))
            return;
        const Sweep::TSweepHit *hit = nullptr;
        for (const Sweep::TSweepHit &candidate : hits) {
            if (candidate.Address == row.address)
                hit = &candidate;
        }
        CHECK_EQUAL(check, hit != nullptr, row.listed);
        if (hit) {
            CHECK_EQUAL(check, hit->Port, int(port));
            CHECK_EQUAL(check, hit->Banner, row.banner);
        }
        // Where something listens but the sweep must not look, not even a connect arrives.
        if (!row.listed && listening[index])
            CHECK_EQUAL(check, listeners[index]->acceptedCount(), 0);
    });

    runner.single("secondSweepAppendsAgain", [&](Check &check) {
        const std::vector<std::string> firstSweep = addressesOf(hits, 1);
        const std::size_t before = hits.size();
        CHECK_EQUAL(check, Sweep::SweepSubnet("127.0.0.1", port, kConnectTimeoutMs, kBannerTimeoutMs, hits), found);
        CHECK_EQUAL(check, addressesOf(hits, before), firstSweep);
    });

    listeners.clear();
    runner.single("socketsAreClosed", [&](Check &check) {
        CHECK(check, handlesBefore > 0);
        // A listener thread's last handles go a moment after the thread has
        // ended, later still on a busy machine; a leaked socket never goes.
        int handlesAfter = openHandles();
        for (int wait = 0; wait < 40 && handlesAfter > handlesBefore; ++wait) {
            Sleep(50);
            handlesAfter = openHandles();
        }
        CHECK_EQUAL(check, handlesAfter, handlesBefore);
    });

    return runner.finish();
}
