/*
 * Gives each RegistryStatus a message and implements RegistryKey's single-value SetValue and
 * QueryValue as one-element batches over the batch operations. It also holds the checks that
 * adapters run on key paths, value names and write batches before touching a store. REG_SZ data is
 * converted between UTF-8 text and little-endian UTF-16 with a terminating zero, strictly enough
 * that any data the decoder accepts encodes back to the same bytes. DWORD data is built as four
 * little-endian bytes.
 */
#include "platform/Registry.h"

#include <array>

#include "platform/Utf8.h"

namespace ovra {

std::string_view RegistryStatusName(RegistryStatus status) {
    switch (status) {
        case RegistryStatus::Ok: return "ok";
        case RegistryStatus::NotFound: return "not found";
        case RegistryStatus::MoreData: return "value larger than the buffer";
        case RegistryStatus::AccessDenied: return "access denied";
        case RegistryStatus::InvalidName: return "invalid name";
        case RegistryStatus::TooLarge: return "value too large";
        case RegistryStatus::Unavailable: return "store unavailable";
        case RegistryStatus::Failed: return "store failure";
    }
    return "unknown";
}

RegistryStatus RegistryKey::SetValue(std::string_view name, RegistryType type,
                                     std::span<const std::uint8_t> data) {
    // Copies the data into a one-value batch, so a single write goes through SetValues with the
    // same all-or-none handling.
    const std::array<NamedRegistryValue, 1> one{
        NamedRegistryValue{std::string(name), RegistryValue{type, {data.begin(), data.end()}}}};
    return SetValues(one);
}

RegistryStatus RegistryKey::QueryValue(std::string_view name, RegistryValue* value,
                                       std::size_t maxSize) {
    const std::array<std::string_view, 1> names{name};
    std::vector<RegistryRead> reads;
    const RegistryStatus status = QueryValues(names, maxSize, &reads);
    // A status other than Ok means the key itself could not be read; per-value results arrive in
    // reads.
    if (status != RegistryStatus::Ok) return status;
    // QueryValues promises one entry per name, so any other count is treated as a store failure.
    if (reads.size() != 1) return RegistryStatus::Failed;
    // The value is moved out only for Ok and MoreData; for NotFound and other statuses *value
    // stays as the caller had it.
    if (reads[0].status == RegistryStatus::Ok || reads[0].status == RegistryStatus::MoreData)
        *value = std::move(reads[0].value);
    return reads[0].status;
}

bool SplitRegistryPath(std::string_view path, std::vector<std::string_view>* names) {
    names->clear();
    if (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return true;
    while (true) {
        const std::size_t cut = path.find('\\');
        // The names are views into path, so the caller's string must outlive names; bytes 0x80 and
        // above pass the control-character check.
        const std::string_view name = path.substr(0, cut);
        if (name.empty() || name.size() > kMaxRegistryKeyNameLength) return false;
        for (const char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        names->push_back(name);
        // Checked after the push, so a path of 512 names passes and a 513th name fails.
        if (names->size() > kMaxRegistryKeyDepth) return false;
        if (cut == std::string_view::npos) return true;
        path.remove_prefix(cut + 1);
    }
}

RegistryStatus SplitKeyWrites(std::span<const RegistryKeyWrite> writes,
                              std::vector<std::vector<std::string_view>>* paths, std::size_t* failed) {
    paths->assign(writes.size(), {});
    for (std::size_t i = 0; i < writes.size(); ++i) {
        *failed = i;
        // The views stored in paths point into writes[i].path, so writes must outlive paths.
        if (!SplitRegistryPath(writes[i].path, &(*paths)[i])) return RegistryStatus::InvalidName;
        for (const auto& v : writes[i].values) {
            if (!IsValidRegistryValueName(v.name)) return RegistryStatus::InvalidName;
            if (v.value.data.size() > kMaxRegistryValueSize) return RegistryStatus::TooLarge;
        }
    }
    *failed = 0;
    return RegistryStatus::Ok;
}

bool IsValidRegistryValueName(std::string_view name) {
    // Value names may hold any character, backslashes included; only the
    // length is limited. A zero byte would cut the name short in text form.
    return name.size() <= kMaxRegistryValueNameLength && name.find('\0') == std::string_view::npos;
}

// Folds only A to Z; every other byte, non-ASCII letters included, is kept, so names differing
// only in a non-ASCII letter's case stay different.
std::string FoldRegistryName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

namespace {

// Low byte first: unit 0x00E9 becomes bytes E9 00.
void AppendUnit(std::vector<std::uint8_t>* data, std::uint16_t unit) {
    data->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    data->push_back(static_cast<std::uint8_t>(unit >> 8));
}

// Callers pass only scalar values up to 0x10FFFF that are not surrogates; for example 0xE9 takes
// the two-byte branch as C3 A9.
void AppendUtf8(std::string* text, char32_t cp) {
    if (cp < 0x80) {
        text->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        text->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        text->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        text->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        text->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        text->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        text->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        text->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        text->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool EncodeRegistryString(std::string_view utf8, std::vector<std::uint8_t>* data) {
    data->clear();
    // Each UTF-8 byte yields at most one UTF-16 unit (a four-byte sequence gives two), so twice
    // the input plus the terminator is enough.
    data->reserve(utf8.size() * 2 + 2);
    std::size_t at = 0;
    while (at < utf8.size()) {
        char32_t cp;
        // A zero code point is refused because the decoder rejects any zero before the end, so
        // such data would not read back.
        if (!NextCodePoint(utf8, &at, &cp) || cp == 0) return false;
        // Split into a surrogate pair: U+1F600 gives v 0xF600, high unit 0xD83D and low unit
        // 0xDE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            AppendUnit(data, static_cast<std::uint16_t>(0xD800 + (v >> 10)));
            AppendUnit(data, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            AppendUnit(data, static_cast<std::uint16_t>(cp));
        }
    }
    // Empty text encodes as just this terminator, two zero bytes.
    AppendUnit(data, 0);
    return true;
}

bool DecodeRegistryString(std::span<const std::uint8_t> data, std::string* utf8) {
    utf8->clear();
    // The shortest valid data is the lone terminator, which decodes to empty text.
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    const std::size_t units = data.size() / 2;
    const auto unit = [&](std::size_t i) {
        return static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    };
    if (unit(units - 1) != 0) return false;
    // The loop stops before the final unit, so the terminator is never decoded and any zero before
    // it fails.
    for (std::size_t i = 0; i + 1 < units; ++i) {
        const std::uint16_t u = unit(i);
        if (u == 0) return false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The low half must lie before the terminator, so a high surrogate in the
            // second-to-last unit fails.
            if (i + 2 >= units) return false;
            const std::uint16_t low = unit(i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            AppendUtf8(utf8, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low half just consumed.
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate with no high one before it is refused.
            return false;
        } else {
            AppendUtf8(utf8, u);
        }
    }
    return true;
}

// Little-endian: 0x12345678 becomes 78 56 34 12.
std::vector<std::uint8_t> EncodeRegistryDword(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace ovra
