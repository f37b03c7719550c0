// detectKeys on any listing, for both record types, against a reference that
// follows the listing rules with std::string: only CR LF-ended lines, cut to
// 511 characters; field 4, ", ", field 9 (or the first following uid record's
// field 9 when it is empty) and CR LF per record of the type; in user ids the
// lower-case \xNN escapes of bytes beyond ASCII, of the colon and of the
// backslash undone, and what is then UTF-8 beyond ASCII converted to the code
// page (iconv, '?' per unit it lacks); the key id as gpg printed it.
// The subkey and fingerprint lines against references of their own. With the
// host refusing an allocation it must neither crash nor leak, and must say
// when the key lines are incomplete.

#include <cstring>

#include "base/text.h"
#include "engine/gpg.h"
#include "engine/gpg_listing.h"
#include "fuzz_support.h"
#include "standin/test_platform.h"

using namespace pellomar;

namespace {

std::string shownUserId(std::string_view printed) {
    std::string raw;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        auto lower = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
        if (printed[i] == '\\' && i + 3 < printed.size() && printed[i + 1] == 'x' &&
            lower(printed[i + 2]) && lower(printed[i + 3])) {
            int value = std::stoi(std::string(printed.substr(i + 2, 2)), nullptr, 16);
            if (value >= 0x80 || value == ':' || value == '\\') {
                raw += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        raw += printed[i];
    }
    std::u16string wide;
    bool beyondAscii = false;
    for (char c : raw)
        beyondAscii = beyondAscii || static_cast<unsigned char>(c) >= 0x80;
    if (!beyondAscii || !fuzz::iconvToUtf16("UTF-8", raw, wide))
        return raw;
    return testutil::utf16ToCodePage(1252, wide).substr(0, lineSize - 1);
}

std::string reference(const std::string& listing, const std::string& type) {
    std::vector<std::string_view> lines = fuzz::pieces(listing, "\r\n");
    lines.pop_back(); // the piece after the last CR LF is not a line
    for (std::string_view& line : lines)
        line = line.substr(0, lineSize - 1);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (fuzz::field(lines[i], 0) != type)
            continue;
        std::string_view userId = fuzz::field(lines[i], 9);
        for (std::size_t j = i + 1; userId.empty() && j < lines.size(); ++j) {
            std::string_view next = fuzz::field(lines[j], 0);
            if (next == "pub" || next == "sec")
                break;
            if (next == "uid") {
                userId = fuzz::field(lines[j], 9);
                break;
            }
        }
        out.append(fuzz::field(lines[i], 4))
            .append(", ")
            .append(shownUserId(userId))
            .append("\r\n");
    }
    return out;
}

// The subkey lines: for each record of the type, its key id and the key's;
// for each following subkey record ("ssb" of "sec", "sub" of "pub") until a
// key of either kind, the subkey's id and the key's.
std::string subkeyReference(const std::string& listing, const std::string& type) {
    std::vector<std::string_view> lines = fuzz::pieces(listing, "\r\n");
    lines.pop_back();
    const std::string subType = type == "sec" ? "ssb" : "sub";
    std::string out;
    std::string primary;
    for (std::string_view line : lines) {
        line = line.substr(0, lineSize - 1);
        std::string_view kind = fuzz::field(line, 0);
        if (kind == type) {
            primary = std::string(fuzz::field(line, 4));
        } else if (kind == "pub" || kind == "sec") {
            primary.clear();
            continue;
        } else if (kind != subType || primary.empty()) {
            continue;
        }
        out.append(fuzz::field(line, 4)).append(", ").append(primary).append("\r\n");
    }
    return out;
}

// The fingerprint lines: one per record of the type, holding field 9 of the
// "fpr" record right after it, in upper case, when that is 32, 40 or 64 hex
// digits; empty otherwise.
std::string fingerprintReference(const std::string& listing, const std::string& type) {
    std::vector<std::string_view> lines = fuzz::pieces(listing, "\r\n");
    lines.pop_back();
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (fuzz::field(lines[i].substr(0, lineSize - 1), 0) != type)
            continue;
        std::string fingerprint;
        if (i + 1 < lines.size()) {
            std::string_view next = lines[i + 1].substr(0, lineSize - 1);
            if (fuzz::field(next, 0) == "fpr")
                fingerprint = std::string(fuzz::field(next, 9));
        }
        bool hex = fingerprint.size() == 32 || fingerprint.size() == 40 || fingerprint.size() == 64;
        for (char& c : fingerprint) {
            if (c >= 'a' && c <= 'f')
                c = static_cast<char>(c - 'a' + 'A');
            hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        }
        out.append(hex ? fingerprint : "").append("\r\n");
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    standin::Host& host = fuzz::host();
    // The user ids are shown in a Western language pack's code page.
    static bool western = [&host] {
        host.setService("LangPack/GetCodePage",
                        [](HostWord, HostWord) -> HostWord { return 1252; });
        return true;
    }();
    (void)western;
    const fuzz::HostBlocksBack blocksBack;
    const std::string listing = fuzz::cText(data, size);

    for (const char* type : {"pub", "sec"}) {
        HostText result;
        // Once from a null variable, once replacing a text it held.
        if (type[0] == 's')
            appendText(result.variable(), "an older listing\r\n", 0);
        FUZZ_CHECK(detectKeys(result.variable(), listing.c_str(), type), "listing not taken whole");
        FUZZ_CHECK(result.get() != nullptr, "no result text");
        const std::string expected = reference(listing, type);
        FUZZ_CHECK(expected == result.c_str(), std::string("type ") + type + "\n" +
                                                   fuzz::expectedGot(expected, result.c_str()));
    }

    for (const char* type : {"pub", "sec"}) {
        HostText subkeys;
        FUZZ_CHECK(detectSubkeys(subkeys.variable(), listing.c_str(), type),
                   "subkeys not taken whole");
        const std::string expected = subkeyReference(listing, type);
        FUZZ_CHECK(expected == subkeys.c_str(), std::string("subkeys, type ") + type + "\n" +
                                                    fuzz::expectedGot(expected, subkeys.c_str()));
    }

    for (const char* type : {"pub", "sec"}) {
        HostText fingerprints;
        FUZZ_CHECK(detectFingerprints(fingerprints.variable(), listing.c_str(), type),
                   "fingerprints not taken whole");
        const std::string expected = fingerprintReference(listing, type);
        FUZZ_CHECK(expected == fingerprints.c_str(),
                   std::string("fingerprints, type ") + type + "\n" +
                       fuzz::expectedGot(expected, fingerprints.c_str()));
    }

    // The host refuses one allocation: a listing detectKeys calls whole must
    // still be right; one it calls incomplete is a text or null, and no leak.
    const int skip = size ? data[size - 1] % 6 : 0;
    host.failAllocationAfter(skip);
    {
        HostText result;
        bool whole = detectKeys(result.variable(), listing.c_str(), "pub");
        host.failAllocationAfter(-1);
        if (whole) {
            const std::string expected = reference(listing, "pub");
            FUZZ_CHECK(result.get() && expected == result.get(),
                       "allocation " + std::to_string(skip) + " refused, listing called whole\n" +
                           fuzz::expectedGot(expected, result.c_str()));
        } else if (result.get()) {
            (void)std::strlen(result.get());
        }
    }
    FUZZ_CHECK(host.badFrees() == 0, "a block the host never gave was freed");
    return 0;
}
