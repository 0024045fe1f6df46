// SPDX-License-Identifier: Apache-2.0
#include "tools/relay/upstream_url.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zot::test {
namespace {

using zotconf::check_upstream_url;
using zotconf::upstream_url;
using zotconf::without_credentials;

TEST(WithoutCredentials, OnlyTheCredentialsGo) {
  EXPECT_EQ(without_credentials("https://user:secret@host:8443/a/b"), "https://host:8443/a/b");
  EXPECT_EQ(without_credentials("https://user@host"), "https://host");
  EXPECT_EQ(without_credentials("https://host/@scope/x@y"), "https://host/@scope/x@y");
  EXPECT_EQ(without_credentials("https://user:secret@host/@scope"), "https://host/@scope");
  EXPECT_EQ(without_credentials("https://host"), "https://host");
  EXPECT_EQ(without_credentials(""), "");
}

TEST(WithoutCredentials, NothingOfThemRemainsOfWhatIsNoUrl) {
  for (const std::string url :
       {"user:secret@host", "https://user:sec/ret@host/a", "https://user:secret@@host",
        "https://user:sec?ret@host", "https://user:secret@host:port/x", "https://u:secret@/",
        "https:/user:secret@host", "https://user:sec ret@host", "//user:secret@host"}) {
    const std::string rest = without_credentials(url);
    EXPECT_EQ(rest.find("sec"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("ret"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("user"), std::string::npos) << rest;
  }
}

TEST(UpstreamUrl, IsHttpOrHttps) {
  for (const char *const url :
       {"http://host", "https://host", "https://host/", "HTTPS://host/a/b/",
        "http://127.0.0.1:8080", "https://[::1]:8443/x", "https://user:secret@host/path"}) {
    EXPECT_EQ(check_upstream_url(url), "") << url;
  }
}

TEST(UpstreamUrl, IsRejectedOtherwise) {
  for (const char *const url :
       {"", "host", "ftp://host", "file:///etc", "https://", "https:///a", "https://host?a",
        "https://host/#b", "https://ho st", "https://host:99999", "https://host/\n"}) {
    EXPECT_NE(check_upstream_url(url), "") << url;
    EXPECT_THROW(upstream_url{url}, std::runtime_error) << url;
  }
}

TEST(UpstreamUrl, DoesNotPrintCredentialsWhenItIsRejected) {
  try {
    const upstream_url url("ftp://user:secret@host");
    FAIL();
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(std::string(error.what()),
              "ftp://host is not https://HOST or http://HOST, with or without :PORT and /PATH");
  }
}

TEST(UpstreamUrl, HasItsParts) {
  const upstream_url url("https://us%40er:p%3Aw@host/a");
  EXPECT_EQ(url.user(), "us@er");
  EXPECT_EQ(url.password(), "p:w");
  EXPECT_EQ(url.host(), "host");
  EXPECT_TRUE(url.is_secure());
  EXPECT_FALSE(upstream_url("http://host").is_secure());
  EXPECT_EQ(url.place(), "host:443");
  EXPECT_EQ(upstream_url("http://host").place(), "host:80");
  EXPECT_EQ(upstream_url("http://host:81").place(), "host:81");
}

TEST(UpstreamUrl, EncodesThePathOfAFile) {
  EXPECT_EQ(upstream_url("https://u:p@host/a/").of("config/Wlan/x y/1"),
            "https://host/a/config/Wlan/x%20y/1");
  EXPECT_EQ(upstream_url("http://host").of("file/00:11/k.~_-"), "http://host/file/00:11/k.~_-");
  EXPECT_EQ(upstream_url("http://host").of("a?b#c%d+e\n\xc3\xa4@"),
            "http://host/a%3Fb%23c%25d%2Be%0A%C3%A4%40");
}

}  // namespace
}  // namespace zot::test
