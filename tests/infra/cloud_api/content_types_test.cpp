/*
 * Checks three helpers with small tables: the media type guessed from a file name, whether a text
 * is a web address, and whether an access token may be used. The rows are judged with EXPECT and
 * the address and file name rows print their input, so one failing row neither hides its cause nor
 * stops the rows after it.
 */
#include "infra/cloud_api/content_types.h"

#include <gtest/gtest.h>

namespace vantro::infra::cloud_api {
namespace {

TEST(MediaTypesTest, ContentTypeByTheNamesEnding) {
    struct Case {
        std::string name;
        std::string image;
        std::string video;
    };
    const Case cases[] = {
        {"photo.JPEG", "image/jpeg", "image/jpeg"},
        {"/a/b.jpg", "image/jpeg", "image/jpeg"},
        {"x.WebP", "image/webp", "image/webp"},
        {"x.gif", "image/gif", "image/gif"},
        {"photo.bmp", "image/png", "image/png"},
        {"x.avif", "image/png", "image/png"},
        {"jpg", "image/png", "image/png"},
        {"", "image/png", "image/png"},
        {"clip.MOV", "image/png", "video/quicktime"},
        {"clip.mp4", "image/png", "video/mp4"},
        {"clip.webm", "image/png", "image/png"},
        {"素材.Mp4", "image/png", "video/mp4"},
    };
    for (const auto& c : cases) {
        // An ending counts in any letter case but needs its dot: "photo.JPEG" gives image/jpeg,
        // while "jpg" falls back to image/png like an unknown ending.
        EXPECT_EQ(image_mime_for_path(c.name), c.image) << c.name;
        // Names without a .mp4 or .mov ending get the image answer here too.
        EXPECT_EQ(video_mime_for_path(c.name), c.video) << c.name;
    }
}

TEST(MediaTypesTest, WebAddressesByTheirExactScheme) {
    struct Case {
        std::string text;
        bool address;
    };
    const Case cases[] = {
        {" \u3000https://cdn.example/a.png\n", true},  // ideographic space around it
        {"http://127.0.0.1:8080/x", true},
        {"HTTPS://cdn.example/a.png", false},
        {"Http://cdn.example/a.png", false},
        {"ftp://cdn.example/a.png", false},
        {"https:/cdn.example/a.png", false},
        {"http:", false},
        {"", false},
        {"/local/https://x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_http_url(c.text), c.address) << c.text;
}

TEST(MediaTypesTest, TokensWithControlCharactersAreRefused) {
    // The length is given because a view made from the literal alone would stop at the zero byte
    // and hold just "a".
    const std::string_view refused[] = {"t\r\nX-Injected: 1", "a\tb", std::string_view("a\0b", 3), "a\x7f"};
    for (std::string_view token : refused)
        EXPECT_EQ(check_access_token(token).message(), "invalid access token: control characters are not allowed");
    EXPECT_TRUE(check_access_token("eyJ.abc-_~+/="));
    EXPECT_TRUE(check_access_token("令牌")) << "bytes from 128 up are no control characters";
}

}  // namespace
}  // namespace vantro::infra::cloud_api
