#pragma once
// Answers and records a test means to be valid JSON, read the way the launcher reads them.
#include <gtest/gtest.h>

#include <string>

#include "core/base/json_doc.hpp"

namespace sk::test {

// `text` read as a document; text that does not read fails the test and gives an empty document.
inline JsonDoc doc(const std::string& text) {
    auto d = parse_json_doc(text);
    EXPECT_TRUE(d) << text;
    return d ? *d : JsonDoc{};
}

}  // namespace sk::test
