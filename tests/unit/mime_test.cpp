/*
 * Checks the two ways of finding a content type: from the extension of a path and from the leading
 * bytes of the data. Both are tested with tables of inputs and expected types, and a failing row
 * prints its input. The extension lookup answers an empty string when it knows no type, while the
 * detection from data gives a type for each row, falling back to plain text or to
 * application/octet-stream.
 */
#include "server/mime.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// What counts is the text after the last dot of the last path component, in either letter case. So
// "/a.tar.gz" is looked up as "gz", which has no type here, "/file." has an empty extension, and
// "/.css" is a name made of nothing but its extension.
TEST(MimeTypeByExtension, LastComponentCaseInsensitive) {
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/assets/style/base.css", "text/css; charset=utf-8"},
        {"/js/core/app.JS", "text/javascript; charset=utf-8"},
        {"worker.mjs", "text/javascript; charset=utf-8"},
        {"/index.html", "text/html; charset=utf-8"},
        {"/a.HTM", "text/html; charset=utf-8"},
        {"/assets/sprite/logout.svg", "image/svg+xml"},
        {"/assets/sprite/favicon.ico", "image/x-icon"},
        {"/assets/zv.png", "image/png"},
        {"/x.jpg", "image/jpeg"},
        {"/x.jpeg", "image/jpeg"},
        {"/x.gif", "image/gif"},
        {"/x.webp", "image/webp"},
        {"/x.avif", "image/avif"},
        {"/assets/fonts/Roboto.woff2", "font/woff2"},
        {"/x.woff", "font/woff"},
        {"/x.ttf", "font/ttf"},
        {"/x.otf", "font/otf"},
        {"/x.json", "application/json"},
        {"/x.pdf", "application/pdf"},
        {"/x.wasm", "application/wasm"},
        {"/x.xml", "text/xml; charset=utf-8"},
        {"/x.txt", "text/plain; charset=utf-8"},
        {"/a.tar.gz", ""},
        {"/js/donors", ""},
        {"/dir.css/file", ""},  // the dot is in a directory name
        {"/file.", ""},
        {"", ""},
        {"/.css", "text/css; charset=utf-8"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::mimeTypeByExtension(c.path), c.expected) << c.path;
}

using namespace std::string_literals;

// Rows fall into three groups: markup, which may follow blanks; binary signatures, which must
// start at the first byte; and data without a signature, where certain control bytes decide
// between text and binary. Markup tags match in either letter case, but "<?xml" does so in lower
// case alone.
TEST(DetectContentType, Signatures) {
    const struct {
        // Has to be a std::string, since many signatures contain NUL bytes. Rows with an embedded
        // NUL need the s suffix, because a plain literal would be cut at the first NUL:
        // "\0\0\1\0\1\0" would arrive empty and be taken for text.
        std::string data;
        const char* expected;
    } cases[] = {
        {"", "text/plain; charset=utf-8"},
        {"<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
        {" \t\r\n\x0c<!doctype HTML>", "text/html; charset=utf-8"},
        {"<html lang=\"ru\">", "text/html; charset=utf-8"},
        {"<HeAd>", "text/html; charset=utf-8"},
        {"<a href=x>", "text/html; charset=utf-8"},
        {"<p>", "text/html; charset=utf-8"},
        {"<br>", "text/html; charset=utf-8"},
        {"<!-- note -->", "text/html; charset=utf-8"},
        {"<html", "text/plain; charset=utf-8"},   // needs a space or '>' after the tag
        {"<abbr>", "text/plain; charset=utf-8"},  // "<A" followed by a letter
        {"<html\n>", "text/plain; charset=utf-8"},
        {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
        {"\n<?xml ", "text/xml; charset=utf-8"},
        {"<?XML ", "text/plain; charset=utf-8"},
        {"%PDF-1.7", "application/pdf"},
        {" %PDF-1.7", "text/plain; charset=utf-8"},  // binary signatures do not skip blanks
        {"%!PS-Adobe-3.0", "application/postscript"},
        {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
        {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
        {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
        {"GIF87a", "image/gif"},
        {"GIF89a....", "image/gif"},
        {"\xFF\xD8\xFF\xE0", "image/jpeg"},
        {"\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "image/png"},
        {"\x89PNG\r\n\x1A", "application/octet-stream"},  // truncated signature
        {"RIFF\x24\x10\0\0WEBPVP8 "s, "image/webp"},
        {"\0\0\1\0\1\0"s, "image/x-icon"},
        {"\0\0\2\0"s, "image/x-icon"},
        {"BM\x36\0"s, "image/bmp"},
        {"wOFF\0\1"s, "font/woff"},
        {"wOF2\0\1"s, "font/woff2"},
        {"OTTO\0\x0A"s, "font/otf"},
        {"\0\1\0\0\0\x0A"s, "font/ttf"},
        {"ttcf\0\1"s, "font/collection"},
        {"PK\3\4\x14\0"s, "application/zip"},
        {"\x1F\x8B\x08\0"s, "application/x-gzip"},
        {"Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
        {"Rar!\x1A\x07\1\0"s, "application/x-rar-compressed"},
        {"\0asm\1\0\0\0"s, "application/wasm"},
        {"ID3\4\0"s, "audio/mpeg"},
        {"OggS\0\2"s, "application/ogg"},
        {"MThd\0\0\0\6\0\1"s, "audio/midi"},
        {"RIFF\0\0\0\0AVI LIST"s, "video/avi"},
        {"RIFF\xFF\xFF\xFF\xFFWAVEfmt "s, "audio/wave"},
        {"\x1A\x45\xDF\xA3\x9F"s, "video/webm"},
        {"pong", "text/plain; charset=utf-8"},
        {"Иван\nПётр\n", "text/plain; charset=utf-8"},
        {"\x1B[0m colour\x0c", "text/plain; charset=utf-8"},  // ESC and form feed are text
        {"abc\x00"s, "application/octet-stream"},
        {"abc\x0B", "application/octet-stream"},
        {"abc\x1C", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(zv::detectContentType(c.data), c.expected) << c.data;
}

// Pins the limit from both sides with a control byte just past it and then on the last byte
// examined.
TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
    std::string data(512, 'a');
    // The NUL is byte 513, at index 512, so it must not turn the result into binary.
    EXPECT_EQ(zv::detectContentType(data + '\0'), "text/plain; charset=utf-8");
    // Index 511 is the 512th byte, the last one that still counts.
    data[511] = '\x01';
    EXPECT_EQ(zv::detectContentType(data), "application/octet-stream");
}

}  // namespace
