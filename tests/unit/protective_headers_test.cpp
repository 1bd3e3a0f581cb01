/*
 * Checks which protective headers a reply gets for its content type, and that the content security
 * policy agrees with the embedded pages. The second test finds the inline script and style blocks
 * in the pages, hashes them itself and looks for those hashes in the policy. Editing a block
 * without its hash in the policy following along therefore fails here.
 */
#include "server/protective_headers.h"

#include "support/embedded_contents.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Builds a source expression as a policy spells it: the base64 form of the SHA-256 digest, in
// single quotes. The 32 digest bytes give 44 characters.
std::string sourceHash(const std::string& block) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(block.data(), block.size(), digest, &size, EVP_sha256(), nullptr);
    // Larger than base64 needs, with room for the NUL that EVP_EncodeBlock appends but leaves out
    // of its returned length.
    unsigned char encoded[4 * EVP_MAX_MD_SIZE];
    const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

TEST(ProtectiveHeaders, HtmlRepliesCarryThePolicyOthersOnlyNosniff) {
    struct Case {
        std::string contentType;
        bool html;
    };
    const Case cases[] = {
        {"text/html; charset=utf-8", true},
        {"TEXT/HTML", true},
        {"text/plain; charset=utf-8", false},
        {"application/json", false},
        {"", false},
        {"text/htm", false},
    };
    for (const auto& c : cases) {
        std::string head;
        zv::appendProtectiveHeaders(head, c.contentType);
        EXPECT_TRUE(head.starts_with("X-Content-Type-Options: nosniff\r\n")) << c.contentType;
        // Compares presence with c.html, so a policy on a reply that is not HTML fails as well.
        EXPECT_EQ(head.find("Content-Security-Policy: " + std::string(zv::htmlContentSecurityPolicy()) + "\r\n") !=
                      std::string::npos,
                  c.html)
            << c.contentType;
        for (const char* line : {"X-Frame-Options: DENY\r\n", "Referrer-Policy: no-referrer\r\n",
                                 "Cross-Origin-Opener-Policy: same-origin\r\n"})
            EXPECT_EQ(head.find(line) != std::string::npos, c.html) << c.contentType << " " << line;
    }
}

// The policy follows the pages: every inline block is allowed by its own hash and nothing
// else inline is.
TEST(ProtectiveHeaders, PolicyAllowsEachInlineBlockByHash) {
    const std::string policy(zv::htmlContentSecurityPolicy());
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    for (const char* directive :
         {"default-src 'self'", "img-src 'self' data:", "frame-ancestors 'none'", "base-uri 'none'",
          "form-action 'self'", "object-src 'none'", "connect-src 'self' http://zvweb-dns-check.home.arpa:2000;"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive;

    // Matches tags without attributes, so a script loaded through src is passed over. [\s\S] is
    // used because a dot would stop at a line break.
    const std::regex block(R"(<(script|style)>([\s\S]*?)</\1>)");
    int found = 0;
    for (const char* page : {"public/login.html", "public/index.html"}) {
        const auto text = zv::testing::embeddedContents(page);
        for (std::sregex_iterator it(text.begin(), text.end(), block), end; it != end; ++it) {
            const auto directive = (*it)[1].str() + "-src 'self'";
            const auto start = policy.find(directive);
            ASSERT_NE(start, std::string::npos) << directive;
            // Cuts out this one directive, so a style hash listed under script-src does not count.
            // With no semicolon after it, the cut runs to the end of the policy.
            const auto list = policy.substr(start, policy.find(';', start) - start);
            EXPECT_NE(list.find(sourceHash((*it)[2].str())), std::string::npos) << page << " " << directive;
            ++found;
        }
    }
    EXPECT_GE(found, 2);  // the login page's script and style
}

}  // namespace
