/*
 * Checks that page files are found only for URIs of the embedded origin. Query and fragment are
 * dropped and the bare origin maps to index.html. MIME types follow the file extension.
 */
#include "shell/page_files.hpp"

#include <gtest/gtest.h>

namespace tallyfox_test {
namespace {

using tallyfox_lib::shell::EmbeddedFile;

// Every entry shares one byte of content; only the paths matter to the lookup.
const unsigned char bytes[] = "x";
const EmbeddedFile files[] = {
    {"index.html", "text/html", bytes, 1},
    {"app.js", "text/javascript", bytes, 1},
    {"chunks/a-1.js", "text/javascript", bytes, 1},
};

TEST(PageFiles, ServesOnlyTheEmbeddedPagesOrigin) {
    // Unknown files, .. segments, another host or scheme, and an empty URI all give nullptr, so
    // only the listed files can be served.
    const std::pair<const char*, const char*> cases[] = {
        {"tallyfox://app/", "index.html"},
        {"tallyfox://app", "index.html"},
        {"tallyfox://app/index.html", "index.html"},
        {"tallyfox://app/app.js?v=3", "app.js"},
        {"tallyfox://app/index.html#history", "index.html"},
        {"tallyfox://app/chunks/a-1.js", "chunks/a-1.js"},
        {"tallyfox://app/missing.js", nullptr},
        {"tallyfox://app/../index.html", nullptr},
        {"tallyfox://application/index.html", nullptr},
        {"tallyfox://other/index.html", nullptr},
        {"https://app/index.html", nullptr},
        {"file:///work/index.html", nullptr},
        {"", nullptr},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        const EmbeddedFile* f = tallyfox_lib::shell::find_page_file(files, uri);
        if (expected == nullptr) {
            EXPECT_EQ(f, nullptr);
        } else {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->path, expected);
        }
    }
}

TEST(PageFiles, MimeTypesFollowTheExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html"},       {"app.js", "text/javascript"},
        {"app.css", "text/css"},           {"a/b.SVG", "image/svg+xml"},
        {"icon.png", "image/png"},         {"font.woff2", "font/woff2"},
        {"data.json", "application/json"}, {"README", "application/octet-stream"},
        {"x.unknown", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(tallyfox_lib::shell::mime_type_for(path), mime);
    }
}

}  // namespace
}  // namespace tallyfox_test
