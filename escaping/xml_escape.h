// Tables of the XML escaper: the class of every byte and the text written for each class.
#ifndef KORVANE_ESCAPING_XML_ESCAPE_H
#define KORVANE_ESCAPING_XML_ESCAPE_H

#include <array>
#include <cstdint>
#include <string_view>

#include "escaping/byte_table.h"
#include "escaping/kernels.h"

namespace korvane {

// Byte classes. A lead byte's class is the length of the sequence it announces.
inline constexpr uint8_t XML_COPY = 0;     // an XML character on its own: copied
inline constexpr uint8_t XML_LEAD2 = 2;    // lead byte of a 2-byte sequence
inline constexpr uint8_t XML_LEAD3 = 3;    // lead byte of a 3-byte sequence
inline constexpr uint8_t XML_LEAD4 = 4;    // lead byte of a 4-byte sequence
inline constexpr uint8_t XML_INVALID = 5;  // never an XML character: written as "?"
inline constexpr uint8_t XML_QUOT = 6;     // the markup characters, written as references
inline constexpr uint8_t XML_AMP = 7;
inline constexpr uint8_t XML_APOS = 8;
inline constexpr uint8_t XML_LT = 9;
inline constexpr uint8_t XML_GT = 10;

// Written for bytes the lists below leave out; the count check shows there are none.
inline constexpr uint8_t XML_UNLISTED = 0xFF;

// Every byte is listed: class 0 is the tab, line feed, carriage return and the printable ASCII
// range (the delete byte included) less the markup characters; the control bytes, lone
// continuation bytes and the bytes that never occur in UTF-8 are invalid.
inline constexpr ByteTable XML_LOOKUP_TABLE = make_byte_table(
    {
        single(0x09, XML_COPY),    single(0x0A, XML_COPY),    single(0x0D, XML_COPY),
        {0x20, 0x21, XML_COPY},    {0x23, 0x25, XML_COPY},    {0x28, 0x3B, XML_COPY},
        single(0x3D, XML_COPY),    {0x3F, 0x7F, XML_COPY},

        {0xC0, 0xDF, XML_LEAD2},   {0xE0, 0xEF, XML_LEAD3},   {0xF0, 0xF7, XML_LEAD4},

        {0x00, 0x08, XML_INVALID}, {0x0B, 0x0C, XML_INVALID}, {0x0E, 0x1F, XML_INVALID},
        {0x80, 0xBF, XML_INVALID}, {0xF8, 0xFF, XML_INVALID},

        single('"', XML_QUOT),     single('&', XML_AMP),      single('\'', XML_APOS),
        single('<', XML_LT),       single('>', XML_GT),
    },
    XML_UNLISTED);
static_assert(count_value(XML_LOOKUP_TABLE, XML_UNLISTED) == 0);
static_assert(count_value(XML_LOOKUP_TABLE, XML_COPY) == 94);
static_assert(count_value(XML_LOOKUP_TABLE, 1) == 0);
static_assert(count_value(XML_LOOKUP_TABLE, XML_LEAD2) == 32);
static_assert(count_value(XML_LOOKUP_TABLE, XML_LEAD3) == 16);
static_assert(count_value(XML_LOOKUP_TABLE, XML_LEAD4) == 8);
static_assert(count_value(XML_LOOKUP_TABLE, XML_INVALID) == 101);
static_assert(count_value(XML_LOOKUP_TABLE, XML_QUOT) == 1);
static_assert(count_value(XML_LOOKUP_TABLE, XML_AMP) == 1);
static_assert(count_value(XML_LOOKUP_TABLE, XML_APOS) == 1);
static_assert(count_value(XML_LOOKUP_TABLE, XML_LT) == 1);
static_assert(count_value(XML_LOOKUP_TABLE, XML_GT) == 1);

// Indexed by class. Classes 0 to 4 write nothing of their own: copied bytes and sequences go
// out as part of a run, and a rejected sequence writes the text of class 5.
inline constexpr std::array<std::string_view, 11> XML_ESCAPE_STRINGS = {
    "", "", "", "", "", "?", "&quot;", "&amp;", "&apos;", "&lt;", "&gt;",
};

// The classes that write a text have one; those that do not, have none.
constexpr bool xml_classes_complete() {
    for (uint8_t cls : XML_LOOKUP_TABLE) {
        if (cls >= XML_ESCAPE_STRINGS.size()) return false;
        const bool writes = cls >= XML_INVALID;
        if (writes == XML_ESCAPE_STRINGS[cls].empty()) return false;
    }
    return XML_ESCAPE_STRINGS[XML_COPY].empty();
}
static_assert(xml_classes_complete());

// The bytes the escaper's scan stops at: all but the copied ones (lead bytes too: their
// sequence is checked where the scan stops).
inline constexpr ScanSet XML_STOPS =
    make_scan_set(XML_LOOKUP_TABLE, [](uint8_t cls) { return cls != XML_COPY; });
static_assert(scan_set_consistent(XML_STOPS));

// The block kernels' view: the text of each stop byte by its class. The kernels write texts
// only for ASCII stops; sequences they check and copy themselves.
inline constexpr XmlEscaping XML_ESCAPING = {
    make_stop_texts(XML_STOPS, [](uint8_t b) { return XML_ESCAPE_STRINGS[XML_LOOKUP_TABLE[b]]; })};

}  // namespace korvane

#endif
