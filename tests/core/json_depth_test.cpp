// Outside JSON (settings, server answers, backups, engine replies) may nest as deep as a
// hostile writer likes; the reader refuses what no document of this app needs.
#include "core/json.h"

#include <gtest/gtest.h>

using namespace vemba;

namespace {

std::string nested(int depth, const std::string& open, const std::string& close, const std::string& tail = {})
{
    std::string s = "{\"v\":";
    for (int i = 1; i < depth; ++i)
        s += open;
    for (int i = 1; i < depth; ++i)
        s += close;
    return s + tail + "}";
}

} // namespace

TEST(JsonDepth, DeepDocumentsAreRefusedAndShallowOnesRead)
{
    const struct {
        const char* what;
        std::string text;
        bool reads;
    } cases[] = {
        {"128 levels", nested(128, "[", "]", ",\"w\":1"), true},
        {"129 levels", nested(129, "[", "]", ",\"w\":1"), false},
        {"objects 129 deep", nested(129, "{\"k\":", "}", ",\"w\":1"), false},
        {"300000 levels then a key", nested(300000, "[", "]", ",\"w\":1"), false},
        // Brackets inside strings, escaped quotes among them, are text, not nesting.
        {"brackets in strings", "{\"s\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseJson(c.text).has_value(), c.reads) << c.what;
        EXPECT_EQ(parseJson(QByteArray::fromStdString(c.text)).has_value(), c.reads) << c.what;
    }
    const auto read = parseJson(nested(128, "[", "]", ",\"w\":1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(jsonInt(*read, "w"), 1);
}
