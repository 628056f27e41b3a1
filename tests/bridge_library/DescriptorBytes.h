/*
 * Builds raw USB descriptor bytes for the parser tests. Each helper returns one descriptor as a
 * byte vector, and Configuration glues a body together behind a header whose total length matches
 * it.
 */
#pragma once
// Small builders of USB descriptor bytes for the parser tests.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ovra::brx::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        for (std::uint8_t b : p) all.push_back(b);
    return all;
}

// wTotalLength goes little-endian into bytes 2 and 3, so 300 becomes 0x2C, 0x01.
inline Bytes ConfigHeader(std::uint16_t total, std::uint8_t interfaces = 2) {
    return {9, 0x02, static_cast<std::uint8_t>(total), static_cast<std::uint8_t>(total >> 8),
            interfaces, 1, 0, 0x80, 50};
}
inline Bytes Iad() { return {8, 0x0B, 0, 2, 1, 0, 0, 0}; }
// Byte 5 is class 1 (audio), and the subclass goes in byte 6, so 1 is audio control and 2 is audio
// streaming.
inline Bytes Interface(std::uint8_t number, std::uint8_t subclass) {
    return {9, 0x04, number, 0, 0, 1, subclass, 0, 0};
}
inline Bytes AcHeader() { return {9, 0x24, 0x01, 0x00, 0x01, 0x1E, 0x00, 0x01, 0x01}; }
inline Bytes InputTerminal() { return {12, 0x24, 0x02, 1, 0x01, 0x01, 0, 2, 3, 0, 0, 0}; }
// The unit id is in byte 3 and the extension code is little-endian in bytes 4 and 5, so 0x0BDA
// becomes 0xDA, 0x0B.
inline Bytes ExtensionUnit(std::uint8_t unitId, std::uint16_t code, std::uint8_t subtype = 0x08) {
    return {13, 0x24, subtype, unitId, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(code >> 8),
            1, 1, 2, 3, 0, 0, 0};
}

// A whole configuration: header + body, with wTotalLength filled in.
inline Bytes Configuration(std::initializer_list<Bytes> body) {
    Bytes rest = Concat(body);
    // The header's own 9 bytes count toward the total, so a body of one IAD gives 9 + 8 = 17.
    Bytes all = ConfigHeader(static_cast<std::uint16_t>(9 + rest.size()));
    for (std::uint8_t b : rest) all.push_back(b);
    return all;
}

}  // namespace ovra::brx::test
