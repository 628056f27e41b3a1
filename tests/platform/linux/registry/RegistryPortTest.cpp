// The registry port's behaviour, the same for the SQLite store and the
// in-memory double that other tests use.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fake/InMemoryRegistry.h"
#include "platform/fake/RecordingDebugLog.h"
#include "platform/linux/registry/SqliteLibrary.h"
#include "platform/linux/registry/SqliteRegistry.h"
#include "tests/support/registry/TempStore.h"

namespace ovra {
namespace {

// Members are built in declaration order, so the temporary folder and the log exist before the
// store that uses them, and the store is destroyed first.
struct SqliteFixture {
    testing::TempStore dir;
    RecordingDebugLog log;
    SqliteRegistry registry{log, dir.Location()};
};
struct MemoryFixture {
    InMemoryRegistry registry;
};

// A typed test: every case below runs once against the SQLite store and once against the in-memory
// double, so both must behave alike.
template <typename Fixture>
class RegistryPort : public ::testing::Test {
protected:
    Registry& registry() { return fixture_.registry; }
    // Uses EXPECT rather than ASSERT so it can still return; on failure the returned key is null.
    std::unique_ptr<RegistryKey> Create(std::string_view path,
                                        RegistryRoot root = RegistryRoot::LocalMachine) {
        std::unique_ptr<RegistryKey> key;
        EXPECT_EQ(registry().CreateKey(root, path, &key), RegistryStatus::Ok) << path;
        return key;
    }
    // Defaults to a read-write handle under LocalMachine and returns the status, so tests can
    // expect failures.
    RegistryStatus Open(std::string_view path, std::unique_ptr<RegistryKey>* key,
                        RegistryAccess access = RegistryAccess::ReadWrite,
                        RegistryRoot root = RegistryRoot::LocalMachine) {
        return registry().OpenKey(root, path, access, key);
    }
    Fixture fixture_;
};

using Fixtures = ::testing::Types<SqliteFixture, MemoryFixture>;
TYPED_TEST_SUITE(RegistryPort, Fixtures);

TYPED_TEST(RegistryPort, ValuesKeepTypeAndExactBytes) {
    auto key = this->Create("Software\\T");
    // Bytes are kept as written even where they do not fit the type: a one-byte Dword, the unnamed
    // type number 7, and a value of exactly the largest allowed size.
    const std::vector<RegistryValue> values = {
        {RegistryType::Dword, {1, 2, 3, 4}},
        {RegistryType::Dword, {9}},  // odd size kept as written
        {RegistryType::String, {'h', 0, 'i', 0, 0, 0}},
        {RegistryType::Binary, {}},
        {RegistryType::Binary, {0, 0xFF, 0, 0x80}},
        {static_cast<RegistryType>(7), {1, 0, 0, 0}},
        {RegistryType::Binary, std::vector<std::uint8_t>(kMaxRegistryValueSize, 0xA5)},
    };
    // Each value gets its own name and is read back at once, so a mismatch names its case.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = "v" + std::to_string(i);
        ASSERT_EQ(key->SetValue(name, values[i].type, values[i].data), RegistryStatus::Ok);
        RegistryValue read;
        ASSERT_EQ(key->QueryValue(name, &read), RegistryStatus::Ok);
        EXPECT_EQ(read, values[i]) << name;
    }
}

TYPED_TEST(RegistryPort, WriteKeysIsAllOrNothing) {
    auto kept = this->Create("Software\\W");
    ASSERT_EQ(kept->SetValue("v", RegistryType::Dword, EncodeRegistryDword(7)), RegistryStatus::Ok);
    const auto dword = [](std::string name, std::uint32_t v) {
        return NamedRegistryValue{std::move(name), {RegistryType::Dword, EncodeRegistryDword(v)}};
    };
    // Three keys are written in one call, and the third carries a value one byte over the limit.
    std::vector<RegistryKeyWrite> writes = {
        {RegistryRoot::LocalMachine, "Software\\W", {dword("v", 8)}},
        {RegistryRoot::CurrentUser, "Software\\New\\Deep", {dword("a", 1), dword("b", 2)}},
        {RegistryRoot::LocalMachine, "Software\\Bad", {{"big", {RegistryType::Binary,
                                                              std::vector<std::uint8_t>(kMaxRegistryValueSize + 1)}}}},
    };
    // Preset to 99 to show that the call writes the index of the failing entry, here 2.
    std::size_t failed = 99;
    EXPECT_EQ(this->registry().WriteKeys(writes, &failed), RegistryStatus::TooLarge);
    EXPECT_EQ(failed, 2u);
    std::unique_ptr<RegistryKey> key;
    // Nothing from the first two entries was applied: the new key under CurrentUser does not
    // exist, and W still holds 7.
    EXPECT_EQ(this->Open("Software\\New", &key, RegistryAccess::Read, RegistryRoot::CurrentUser),
              RegistryStatus::NotFound);
    RegistryValue value;
    ASSERT_EQ(kept->QueryValue("v", &value), RegistryStatus::Ok);
    EXPECT_EQ(value.data, EncodeRegistryDword(7));

    // Without the oversized entry the same batch succeeds. W now holds 8, and the deep key exists
    // and can be reached in any letter case.
    writes.pop_back();
    ASSERT_EQ(this->registry().WriteKeys(writes, &failed), RegistryStatus::Ok);
    ASSERT_EQ(kept->QueryValue("v", &value), RegistryStatus::Ok);
    EXPECT_EQ(value.data, EncodeRegistryDword(8));
    ASSERT_EQ(this->Open("software\\new\\DEEP", &key, RegistryAccess::Read, RegistryRoot::CurrentUser),
              RegistryStatus::Ok);
    std::vector<NamedRegistryValue> values;
    ASSERT_EQ(key->EnumValues(&values), RegistryStatus::Ok);
    ASSERT_EQ(values.size(), 2u);
    // Values come back sorted by name, so b is second.
    EXPECT_EQ(values[1].name, "b");
}

TYPED_TEST(RegistryPort, NamesCompareWithoutLetterCaseAndKeepTheirSpelling) {
    auto key = this->Create("Software\\Quelt\\Mixed");
    ASSERT_EQ(key->SetValue("LED Red", RegistryType::Dword, EncodeRegistryDword(1)), RegistryStatus::Ok);
    // This name differs from the first only in case, so it replaces that value's data but keeps
    // its spelling.
    ASSERT_EQ(key->SetValue("led RED", RegistryType::Dword, EncodeRegistryDword(2)), RegistryStatus::Ok);
    std::unique_ptr<RegistryKey> same;
    ASSERT_EQ(this->Open("SOFTWARE\\quelt\\MIXED", &same), RegistryStatus::Ok);
    std::vector<NamedRegistryValue> values;
    ASSERT_EQ(same->EnumValues(&values), RegistryStatus::Ok);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "LED Red");
    EXPECT_EQ(values[0].value.data, EncodeRegistryDword(2));
    std::vector<std::string> subKeys;
    std::unique_ptr<RegistryKey> parent;
    ASSERT_EQ(this->Open("software\\QUELT", &parent), RegistryStatus::Ok);
    ASSERT_EQ(parent->EnumSubKeys(&subKeys), RegistryStatus::Ok);
    // The subkey is listed with the spelling it was created with, not the one used to open its
    // parent.
    EXPECT_EQ(subKeys, std::vector<std::string>{"Mixed"});
}

TYPED_TEST(RegistryPort, RootsAreSeparate) {
    auto machine = this->Create("Software\\A", RegistryRoot::LocalMachine);
    ASSERT_EQ(machine->SetValue("x", RegistryType::Dword, EncodeRegistryDword(1)), RegistryStatus::Ok);
    std::unique_ptr<RegistryKey> user;
    EXPECT_EQ(this->Open("Software\\A", &user, RegistryAccess::Read, RegistryRoot::CurrentUser),
              RegistryStatus::NotFound);
}

// Sorting ignores case, giving a, b, C and k, M, z; a plain byte order would put the capital
// letters first.
TYPED_TEST(RegistryPort, EnumerationIsSortedByName) {
    for (const char* name : {"b", "C", "a"}) this->Create(std::string("Software\\E\\") + name);
    auto key = this->Create("Software\\E");
    for (const char* name : {"z", "M", "k"})
        ASSERT_EQ(key->SetValue(name, RegistryType::Binary, {}), RegistryStatus::Ok);
    std::vector<std::string> subKeys;
    std::vector<NamedRegistryValue> values;
    ASSERT_EQ(key->EnumSubKeys(&subKeys), RegistryStatus::Ok);
    ASSERT_EQ(key->EnumValues(&values), RegistryStatus::Ok);
    EXPECT_EQ(subKeys, (std::vector<std::string>{"a", "b", "C"}));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "k");
    EXPECT_EQ(values[1].name, "M");
    EXPECT_EQ(values[2].name, "z");
}

// Deleting Software\D\child must take the grandchild with it and leave D with no subkeys.
TYPED_TEST(RegistryPort, DeletingAKeyTakesItsSubtreeAndOpenHandlesSeeItGone) {
    auto child = this->Create("Software\\D\\child\\grandchild");
    auto parent = this->Create("Software\\D");
    ASSERT_EQ(child->SetValue("v", RegistryType::Dword, EncodeRegistryDword(1)), RegistryStatus::Ok);
    ASSERT_EQ(this->registry().DeleteKey(RegistryRoot::LocalMachine, "Software\\D\\child"),
              RegistryStatus::Ok);
    RegistryValue value;
    // child is the grandchild key; once it is deleted, the handle answers NotFound for both reads
    // and writes.
    EXPECT_EQ(child->QueryValue("v", &value), RegistryStatus::NotFound);
    EXPECT_EQ(child->SetValue("v", RegistryType::Dword, EncodeRegistryDword(2)), RegistryStatus::NotFound);
    std::vector<std::string> subKeys;
    ASSERT_EQ(parent->EnumSubKeys(&subKeys), RegistryStatus::Ok);
    EXPECT_TRUE(subKeys.empty());
    // Re-created under the same name, the key starts empty and the old handle
    // still does not reach it.
    auto again = this->Create("Software\\D\\child\\grandchild");
    EXPECT_EQ(again->QueryValue("v", &value), RegistryStatus::NotFound);
    EXPECT_EQ(child->SetValue("v", RegistryType::Dword, EncodeRegistryDword(3)), RegistryStatus::NotFound);
    // Deleting a missing key gives NotFound, and the empty path is refused with AccessDenied.
    EXPECT_EQ(this->registry().DeleteKey(RegistryRoot::LocalMachine, "Software\\Nope"),
              RegistryStatus::NotFound);
    EXPECT_EQ(this->registry().DeleteKey(RegistryRoot::LocalMachine, ""), RegistryStatus::AccessDenied);
}

// A read-only handle is refused every write, even for a value that does not exist; a read-write
// handle then gets NotFound for the same delete.
TYPED_TEST(RegistryPort, ReadHandlesCannotWriteAndMissingValuesAreNotFound) {
    this->Create("Software\\R");
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(this->Open("Software\\R", &key, RegistryAccess::Read), RegistryStatus::Ok);
    EXPECT_EQ(key->SetValue("x", RegistryType::Dword, EncodeRegistryDword(1)), RegistryStatus::AccessDenied);
    EXPECT_EQ(key->DeleteValue("x"), RegistryStatus::AccessDenied);
    RegistryValue value;
    EXPECT_EQ(key->QueryValue("x", &value), RegistryStatus::NotFound);
    std::unique_ptr<RegistryKey> writable;
    ASSERT_EQ(this->Open("Software\\R", &writable), RegistryStatus::Ok);
    EXPECT_EQ(writable->DeleteValue("x"), RegistryStatus::NotFound);
}

TYPED_TEST(RegistryPort, ValuesAboveTheCallersLimitReportTheirSize) {
    auto key = this->Create("Software\\M");
    ASSERT_EQ(key->SetValue("big", RegistryType::String, std::vector<std::uint8_t>(10, 1)),
              RegistryStatus::Ok);
    const std::array<std::string_view, 2> names{"big", "absent"};
    std::vector<RegistryRead> reads;
    // Reads both names with a four-byte limit. The call as a whole succeeds, and each entry
    // carries its own status.
    ASSERT_EQ(key->QueryValues(names, 4, &reads), RegistryStatus::Ok);
    ASSERT_EQ(reads.size(), 2u);
    // The ten-byte value exceeds the limit, so its size and type are reported but no data.
    EXPECT_EQ(reads[0].status, RegistryStatus::MoreData);
    EXPECT_EQ(reads[0].size, 10u);
    EXPECT_EQ(reads[0].value.type, RegistryType::String);
    EXPECT_TRUE(reads[0].value.data.empty());
    EXPECT_EQ(reads[1].status, RegistryStatus::NotFound);
}

// Unusual but legal names must round-trip: an empty value name, non-ASCII text, quotes, a
// backslash and a newline in value names, leading and trailing separators, names at their maximum
// length and printf-style sequences.
TYPED_TEST(RegistryPort, OddButValidNamesWork) {
    const std::string longKey(kMaxRegistryKeyNameLength, 'k');
    const std::string longValue(kMaxRegistryValueNameLength, 'v');
    struct Case {
        std::string key, value;
    } const cases[] = {
        {"Software\\with space \\ trailing", ""},  // empty value name: the key's default value
        {"Software\\ünïcødé ✓", "näme ✓"},
        {"Software\\[brackets]\\\"quotes\"", "back\\slash\"quote\nnewline"},
        {"\\Software\\lead and trail\\", "x"},
        {"Software\\" + longKey, longValue},
        {"Software\\%s%n", "%s%n"},
    };
    // Each key is created and written, then found again through a fresh read handle opened with
    // the same path.
    for (const auto& c : cases) {
        auto key = this->Create(c.key);
        ASSERT_TRUE(key) << c.key;
        ASSERT_EQ(key->SetValue(c.value, RegistryType::Dword, EncodeRegistryDword(7)), RegistryStatus::Ok);
        std::unique_ptr<RegistryKey> again;
        ASSERT_EQ(this->Open(c.key, &again, RegistryAccess::Read), RegistryStatus::Ok) << c.key;
        RegistryValue value;
        ASSERT_EQ(again->QueryValue(c.value, &value), RegistryStatus::Ok) << c.key;
        EXPECT_EQ(value.data, EncodeRegistryDword(7));
    }
}

TYPED_TEST(RegistryPort, MalformedNamesAndOversizedValuesAreRefused) {
    // One component plus kMaxRegistryKeyDepth more, which is one level past the allowed depth.
    const std::string deep = [] {
        std::string path = "a";
        for (std::size_t i = 0; i < kMaxRegistryKeyDepth; ++i) path += "\\a";
        return path;
    }();
    // These are refused: an empty component from a doubled separator, a 256-character component, a
    // tab, a newline, an embedded NUL and the over-deep path. Create and Open must both answer
    // InvalidName.
    for (const std::string& path : {std::string("Software\\\\double"),
                                    std::string("Software\\") + std::string(256, 'k'),
                                    std::string("Software\\tab\there"), std::string("a\nb"),
                                    std::string("nul\0x", 5), deep}) {
        std::unique_ptr<RegistryKey> key;
        EXPECT_EQ(this->registry().CreateKey(RegistryRoot::LocalMachine, path, &key),
                  RegistryStatus::InvalidName)
            << path.size();
        EXPECT_EQ(this->Open(path, &key), RegistryStatus::InvalidName);
    }
    auto key = this->Create("Software\\Big");
    // One byte over the size limit gives TooLarge, and nothing is stored, as the NotFound read
    // below shows.
    EXPECT_EQ(key->SetValue("huge", RegistryType::String,
                            std::vector<std::uint8_t>(kMaxRegistryValueSize + 1, 'x')),
              RegistryStatus::TooLarge);
    // A value name one character over the maximum length, or one with an embedded NUL, gives
    // InvalidName.
    EXPECT_EQ(key->SetValue(std::string(kMaxRegistryValueNameLength + 1, 'n'), RegistryType::Binary, {}),
              RegistryStatus::InvalidName);
    EXPECT_EQ(key->SetValue(std::string("a\0b", 3), RegistryType::Binary, {}), RegistryStatus::InvalidName);
    RegistryValue value;
    EXPECT_EQ(key->QueryValue("huge", &value), RegistryStatus::NotFound);
}

TYPED_TEST(RegistryPort, SetValuesStoresAllInOrder) {
    auto key = this->Create("Software\\Many");
    const std::vector<NamedRegistryValue> values = {
        {"one", {RegistryType::Dword, EncodeRegistryDword(1)}},
        {"two", {RegistryType::Dword, EncodeRegistryDword(2)}},
        {"ONE", {RegistryType::Dword, EncodeRegistryDword(3)}},  // same value again: the later wins
    };
    // Values are stored in list order, so ONE, which matches one regardless of case, overwrites it
    // with 3.
    ASSERT_EQ(key->SetValues(values), RegistryStatus::Ok);
    RegistryValue value;
    ASSERT_EQ(key->QueryValue("one", &value), RegistryStatus::Ok);
    EXPECT_EQ(value.data, EncodeRegistryDword(3));
}

// Polls every 5 ms until the engine library is no longer mapped; it returns false if the library
// is still mapped once bound has passed.
bool EngineUnloadedWithin(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (SqliteEngineMapped()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A program that reads its settings only now and then (the service) must not
// keep the database engine loaded in between, and what it reads after the
// engine came back is what was written before. A store that is destroyed
// lets go at once.
TEST(SqliteRegistryEngine, AnUnusedStoreUnloadsTheEngineAndReadsAgainAfterwards) {
    testing::TempStore dir;
    RecordingDebugLog log;
    // The third argument is the idle time, 50 ms here, after which an unused store lets the engine
    // go.
    auto registry = std::make_unique<SqliteRegistry>(log, dir.Location(), std::chrono::milliseconds(50));
    std::unique_ptr<RegistryKey> key;
    ASSERT_EQ(registry->CreateKey(RegistryRoot::LocalMachine, "Software\\T", &key), RegistryStatus::Ok);
    ASSERT_EQ(key->SetValue("v", RegistryType::Dword, EncodeRegistryDword(7)), RegistryStatus::Ok);
    // Right after a write the engine is loaded; with nothing more to do, it must be unloaded
    // within five seconds.
    EXPECT_TRUE(SqliteEngineMapped());
    EXPECT_TRUE(EngineUnloadedWithin(std::chrono::seconds(5)));

    RegistryValue value;
    // Reading through the same key handle loads the engine again and returns the value written
    // before.
    ASSERT_EQ(key->QueryValue("v", &value), RegistryStatus::Ok);
    EXPECT_EQ(value.data, EncodeRegistryDword(7));
    EXPECT_TRUE(EngineUnloadedWithin(std::chrono::seconds(5)));

    {
        // A second store on the same folder with a one-hour idle time, so its connection stays
        // open.
        SqliteRegistry lasting{log, dir.Location(), std::chrono::hours(1)};
        ASSERT_EQ(lasting.OpenKey(RegistryRoot::LocalMachine, "Software\\T", RegistryAccess::Read, &key),
                  RegistryStatus::Ok);
        ASSERT_EQ(key->QueryValue("v", &value), RegistryStatus::Ok);
        // key now belongs to lasting, so it is reset first. The short-lived store is dropped too,
        // which leaves only lasting's idle connection.
        key.reset();
        registry.reset();
        EXPECT_TRUE(SqliteEngineMapped()) << "the other store's idle connection still needs it";
    }
    // There is no polling here: destroying lasting must unmap the engine at once.
    EXPECT_FALSE(SqliteEngineMapped()) << "a destroyed store closes its idle connections";
    // None of this loading and unloading may write to the debug log.
    EXPECT_TRUE(log.Texts().empty());
}

// Converts UTF-8 to little-endian UTF-16 with a two-byte terminator, and back. Empty text is just
// the terminator, é is one unit, and a character beyond the basic plane becomes two surrogate
// units.
TEST(RegistryText, StringsConvertBetweenUtf8AndUtf16) {
    struct Case {
        std::string utf8;
        std::vector<std::uint8_t> data;
    } const cases[] = {
        {"", {0, 0}},
        {"A", {'A', 0, 0, 0}},
        {"é", {0xE9, 0, 0, 0}},
        {"\xF0\x9F\x98\x80", {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},  // a surrogate pair
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> data;
        ASSERT_TRUE(EncodeRegistryString(c.utf8, &data));
        EXPECT_EQ(data, c.data);
        std::string back;
        ASSERT_TRUE(DecodeRegistryString(data, &back));
        EXPECT_EQ(back, c.utf8);
    }
    std::vector<std::uint8_t> data;
    // Invalid UTF-8 is refused: an overlong form, an encoded surrogate, a byte that never occurs,
    // a cut-off sequence and a code point above U+10FFFF.
    for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xFF", "\xE2\x82", "a\xF4\x90\x80\x80"})
        EXPECT_FALSE(EncodeRegistryString(bad, &data)) << bad;
    std::string text;
    // Invalid data is refused: empty data, odd lengths, a missing terminator, a NUL before the
    // end, a lone low surrogate and a high surrogate with no low one after it.
    for (const std::vector<std::uint8_t>& bad : std::vector<std::vector<std::uint8_t>>{
             {}, {0}, {'A', 0}, {'A', 0, 0}, {0, 0, 'A', 0, 0, 0}, {0x00, 0xDC, 0, 0}, {0x3D, 0xD8, 0, 0}})
        EXPECT_FALSE(DecodeRegistryString(bad, &text)) << bad.size();
}

}  // namespace
}  // namespace ovra
