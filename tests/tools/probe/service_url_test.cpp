// SPDX-License-Identifier: Apache-2.0
#include "tools/probe/service_url.hpp"

#include <gtest/gtest.h>

namespace zot::test {
namespace {

TEST(ServiceUrl, IsAHostWithOrWithoutAPort) {
  for (const char *url :
       {"http://127.0.0.1:8087", "http://127.0.0.1", "http://element:8087/", "HTTP://[::1]:8087"}) {
    EXPECT_EQ(zotconf::check_service_url(url), "") << url;
  }
}

TEST(ServiceUrl, HasNothingElse) {
  for (const char *url : {"", "127.0.0.1:8087", "https://127.0.0.1", "ftp://127.0.0.1", "http://",
                          "http://a:99999", "http://127.0.0.1/file", "http://127.0.0.1/?a",
                          "http://127.0.0.1/#a", "http://user:word@127.0.0.1"}) {
    EXPECT_NE(zotconf::check_service_url(url), "") << url;
  }
}

}  // namespace
}  // namespace zot::test
