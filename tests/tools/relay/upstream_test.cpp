// SPDX-License-Identifier: Apache-2.0
#include "tools/relay/upstream.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/files.hpp"
#include "tests/tools/relay/fetching.hpp"
#include "tests/tools/relay/scripted_server.hpp"
#include "utilities/owner.hpp"

namespace zot::test {
namespace {

using namespace std::chrono_literals;
using zotconf::upstream;
using zotconf::upstream_reply;
using connection = scripted_server::connection;
using steady = std::chrono::steady_clock;

// A server that sends these bytes and closes the connection.
scripted_server server_of(const std::string &bytes) {
  return scripted_server([bytes](connection &with, const std::string &, unsigned) {
    with.send(bytes);
    return false;
  });
}

upstream_reply get(const scripted_server &server, uint64_t limit = 1000,
                   const std::string &etag = "") {
  upstream from(options_for(server.url()), never);
  return from.get("file/k", limit, etag);
}

// The bytes, compressed with gzip.
std::string compressed(const std::string &bytes) {
  const std::unique_ptr<archive, releaser<archive_write_free>> writer(archive_write_new());
  const std::unique_ptr<archive_entry, releaser<archive_entry_free>> entry(archive_entry_new());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  std::string packed(bytes.size() + 1000, ' ');
  size_t used = 0;
  archive_write_set_format_raw(writer.get());
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  archive_write_open_memory(writer.get(), packed.data(), packed.size(), &used);
  archive_write_header(writer.get(), entry.get());
  archive_write_data(writer.get(), bytes.data(), bytes.size());
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    throw std::runtime_error("cannot compress");
  }
  packed.resize(used);
  return packed;
}

TEST(UpstreamGet, ReturnsBodyStatusAndEtag) {
  const auto server = server_of(response("200 OK", "ETag: \"v1\"\r\n", "bytes"));
  const upstream_reply reply = get(server);
  EXPECT_EQ(reply.wrong, "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "bytes");
  EXPECT_EQ(reply.etag, "\"v1\"");
  EXPECT_FALSE(reply.retry_after);
}

TEST(UpstreamGet, RequestsThePathBelowTheUrl) {
  const auto server = server_of(response("200 OK", "", ""));
  upstream from(options_for(server.url() + "/site/"), never);
  EXPECT_EQ(from.get("file/a b/k", 10).status, 200);
  ASSERT_EQ(server.requests().size(), 1U);
  const std::string request = server.requests().front();
  EXPECT_TRUE(request.starts_with("GET /site/file/a%20b/k HTTP/1.1\r\n")) << request;
  for (const char *const absent :
       {"Range:", "If-None-Match", "Cookie", "Authorization", "Referer", "Expect"}) {
    EXPECT_EQ(request.find(absent), std::string::npos) << request;
  }
}

TEST(UpstreamGet, SendsTheCredentialsOfTheUrl) {
  const auto server = server_of(response("401 Unauthorized", "", ""));
  upstream from(options_for("http://user:pass%20word@" + server.place()), never);
  const upstream_reply reply = from.get("k", 10);
  EXPECT_EQ(reply.status, 401);
  EXPECT_NE(server.requests().front().find("Authorization: Basic dXNlcjpwYXNzIHdvcmQ=\r\n"),
            std::string::npos);
}

TEST(UpstreamGet, AsksForAnotherEtag) {
  const auto server = server_of("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n");
  const upstream_reply reply = get(server, 10, "\"v1\"");
  EXPECT_EQ(reply.wrong, "");
  EXPECT_EQ(reply.status, 304);
  EXPECT_EQ(reply.body, "");
  EXPECT_NE(server.requests().front().find("\r\nIf-None-Match: \"v1\"\r\n"), std::string::npos);
}

TEST(UpstreamGet, SendsNoEtagThatIsNone) {
  const auto server = server_of(response("200 OK", "", ""));
  EXPECT_EQ(get(server, 10, "\"v1\"\r\nEvil: yes").status, 200);
  EXPECT_EQ(server.requests().front().find("Evil"), std::string::npos);
  EXPECT_EQ(server.requests().front().find("If-None-Match"), std::string::npos);
}

TEST(UpstreamGet, AsksForAnEtagOnlyInThatRequest) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    return with.send(response("200 OK", "", "x"));
  });
  upstream from(options_for(server.url()), never);
  EXPECT_EQ(from.get("k", 10, "\"v1\"").body, "x");
  EXPECT_EQ(from.get("k", 10).body, "x");
  EXPECT_NE(server.requests()[0].find("If-None-Match"), std::string::npos);
  EXPECT_EQ(server.requests()[1].find("If-None-Match"), std::string::npos);
}

TEST(UpstreamGet, KeepsItsConnection) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    return with.send(response("200 OK", "", "x"));
  });
  upstream from(options_for(server.url()), never);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(from.get("k", 10).body, "x");
  }
  EXPECT_EQ(server.connections(), 1U);
  EXPECT_EQ(from.received(), 5U);
}

TEST(UpstreamGet, ConnectsAgainWhenTheKeptConnectionIsClosed) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.send(response("200 OK", "", "x"));
    return false;
  });
  upstream from(options_for(server.url()), never);
  EXPECT_EQ(from.get("k", 10).body, "x");
  EXPECT_EQ(from.get("k", 10).body, "x");
  EXPECT_EQ(server.connections(), 2U);
}

TEST(UpstreamGet, KeepsTheConnectionOfAnErrorWithABody) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    return with.send(response("404 Not Found", "", std::string(5000, 'x')));
  });
  upstream from(options_for(server.url()), never);
  for (int i = 0; i < 2; ++i) {
    const upstream_reply reply = from.get("k", 10);
    EXPECT_EQ(reply.wrong, "");
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.body, "");
  }
  EXPECT_EQ(server.connections(), 1U);
}

TEST(UpstreamGet, ReturnsRetryAfter) {
  const auto server = server_of(response("503 Busy", "Retry-After: 17\r\n", "busy"));
  const upstream_reply reply = get(server);
  EXPECT_EQ(reply.wrong, "");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.retry_after, 17s);
}

TEST(UpstreamGet, DoesNotFollowARedirection) {
  const scripted_server elsewhere(
      [](connection &, const std::string &, unsigned) { return false; });
  const auto server =
      server_of(response("302 Found", "Location: " + elsewhere.url() + "/x\r\n", ""));
  const upstream_reply reply = get(server);
  EXPECT_EQ(reply.wrong,
            "status 302, a redirection to " + elsewhere.url() + "/x, which is not followed");
  EXPECT_EQ(reply.status, 302);
  EXPECT_EQ(elsewhere.connections(), 0U);
}

TEST(UpstreamGet, TakesABodyOfTheLimit) {
  const auto server = server_of(response("200 OK", "", std::string(100, 'x')));
  EXPECT_EQ(get(server, 100).body, std::string(100, 'x'));
}

TEST(UpstreamGet, EndsABodyThatIsAnnouncedAsTooLong) {
  const auto server = server_of("HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\nx");
  const upstream_reply reply = get(server, 100);
  EXPECT_EQ(reply.wrong, "more than 100 bytes");
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(reply.body, "");
}

TEST(UpstreamGet, EndsABodyWithoutEnd) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    const std::string chunk = "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
    while (with.send(chunk)) {
    }
    return false;
  });
  EXPECT_EQ(get(server, 100'000).wrong, "more than 100000 bytes");
}

TEST(UpstreamGet, EndsAnErrorPageWithoutEndAndReportsItsStatus) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.send("HTTP/1.1 500 x\r\n\r\n");
    while (with.send(std::string(4096, 'x'))) {
    }
    return false;
  });
  const upstream_reply reply = get(server, 10);
  EXPECT_EQ(reply.wrong, "");
  EXPECT_EQ(reply.status, 500);
}

TEST(UpstreamGet, EndsHeadersWithoutEnd) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.send("HTTP/1.1 200 OK\r\n");
    while (with.send("Name: " + std::string(1000, 'x') + "\r\n")) {
    }
    return false;
  });
  EXPECT_EQ(get(server).wrong, "headers of more than 65536 bytes");
}

TEST(UpstreamGet, EndsInterimResponsesWithoutEnd) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    while (with.send("HTTP/1.1 103 Early Hints\r\n\r\n")) {
    }
    return false;
  });
  EXPECT_EQ(get(server).wrong, "headers of more than 65536 bytes");
}

TEST(UpstreamGet, ReportsATruncatedBody) {
  const auto server = server_of("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n12345");
  const upstream_reply reply = get(server);
  EXPECT_EQ(reply.wrong, "the connection ended before all 100 bytes had arrived");
  EXPECT_EQ(reply.status, 0);
}

TEST(UpstreamGet, ReportsATruncatedChunk) {
  const auto server = server_of("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n12345");
  EXPECT_EQ(get(server).wrong, "the connection ended within the answer");
}

TEST(UpstreamGet, ReportsATruncatedHead) {
  const auto server = server_of("HTTP/1.1 200 OK\r\nETag: \"a\"\r\n");
  const upstream_reply reply = get(server);
  EXPECT_EQ(reply.wrong, "the connection ended without an answer");
  EXPECT_EQ(reply.status, 0);
}

TEST(UpstreamGet, ReportsAConnectionThatIsClosed) {
  EXPECT_EQ(get(server_of("")).wrong, "the connection ended without an answer");
}

TEST(UpstreamGet, ReportsWhatIsNotHttp) {
  const std::string wrong = get(server_of("SSH-2.0-x\r\n\r\n")).wrong;
  EXPECT_TRUE(wrong.starts_with("the answer is not HTTP: ")) << wrong;
}

TEST(UpstreamGet, ReportsALengthThatIsNoNumber) {
  const auto server = server_of("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nx");
  const std::string wrong = get(server).wrong;
  EXPECT_TRUE(wrong.starts_with("the answer is not HTTP: ")) << wrong;
}

TEST(UpstreamGet, ReportsARefusedConnection) {
  std::string place;
  {
    const auto server = server_of("");
    place = server.place();
  }
  upstream from(options_for("http://user:secret@" + place), never);
  const upstream_reply reply = from.get("k", 10);
  EXPECT_EQ(reply.wrong, "cannot connect to " + place + ": refused");
  EXPECT_EQ(reply.status, 0);
}

TEST(UpstreamGet, ReportsAHostThatDoesNotExist) {
  upstream from(options_for("http://no-such-host.invalid"), never);
  EXPECT_EQ(from.get("k", 10).wrong, "cannot resolve no-such-host.invalid");
}

TEST(UpstreamGet, ReportsAServerThatDoesNotAnswer) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.stay_silent();
    return false;
  });
  zotconf::upstream_options options = options_for(server.url());
  options.silence = 300ms;
  upstream from(options, never);
  const auto begin = steady::now();
  EXPECT_EQ(from.get("k", 10).wrong, "no answer for 300ms");
  EXPECT_GE(steady::now() - begin, 300ms);
  EXPECT_LT(steady::now() - begin, 5s);
}

TEST(UpstreamGet, ReportsAServerThatFallsSilentWithinTheBody) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n12345");
    with.stay_silent();
    return false;
  });
  zotconf::upstream_options options = options_for(server.url());
  options.silence = 400ms;
  upstream from(options, never);
  EXPECT_EQ(from.get("k", 1000).wrong, "less than 1 KiB/s for 400ms");
}

TEST(UpstreamGet, ReportsAServerThatDrips) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.send("HTTP/1.1 200 OK\r\n\r\n");
    while (with.send("x")) {
      std::this_thread::sleep_for(20ms);
    }
    return false;
  });
  zotconf::upstream_options options = options_for(server.url());
  options.silence = 600ms;
  upstream from(options, never);
  EXPECT_EQ(from.get("k", 1'000'000).wrong, "less than 1 KiB/s for 600ms");
}

TEST(UpstreamGet, EndsWhenItIsStopped) {
  const scripted_server server([](connection &with, const std::string &, unsigned) {
    with.stay_silent();
    return false;
  });
  upstream from(options_for(server.url()), stop_after(200ms));
  const auto begin = steady::now();
  EXPECT_EQ(from.get("k", 10).wrong, "stopped");
  EXPECT_LT(steady::now() - begin, 5s);
}

TEST(UpstreamGet, WorksAgainAfterItWasStopped) {
  const scripted_server server([](connection &with, const std::string &, unsigned number) {
    if (number > 0) {
      return with.send(response("200 OK", "", "x"));
    }
    with.stay_silent();
    return false;
  });
  std::atomic<bool> is_stopped = false;
  upstream from(options_for(server.url()),
                [&] { return is_stopped || !server.requests().empty(); });
  EXPECT_EQ(from.get("k", 10).wrong, "stopped");
  upstream again(options_for(server.url()), never);
  EXPECT_EQ(again.get("k", 10).body, "x");
}

TEST(UpstreamGet, DecodesABodyThatTravelsCompressed) {
  const std::string packed = compressed(std::string(100'000, 'x'));
  const auto server = server_of(response("200 OK", "Content-Encoding: gzip\r\n", packed));
  upstream from(options_for(server.url()), never);
  const upstream_reply reply = from.get("k", 100'000);
  EXPECT_EQ(reply.wrong, "");
  EXPECT_TRUE(reply.body == std::string(100'000, 'x'));
  EXPECT_EQ(from.received(), packed.size());
  EXPECT_NE(server.requests().front().find("Accept-Encoding: gzip\r\n"), std::string::npos);
}

TEST(UpstreamGet, EndsABodyThatIsTooLongWhenDecoded) {
  const std::string packed = compressed(std::string(10'000'000, 'x'));
  ASSERT_LT(packed.size(), 100'000U);
  const auto server = server_of(response("200 OK", "Content-Encoding: gzip\r\n", packed));
  EXPECT_EQ(get(server, 100'000).wrong, "more than 100000 bytes");
}

TEST(UpstreamGet, ReportsABodyThatCannotBeDecoded) {
  for (const char *const encoding : {"gzip", "unknown"}) {
    const std::string header = "Content-Encoding: " + std::string(encoding) + "\r\n";
    const auto server = server_of(response("200 OK", header, "no gzip"));
    const upstream_reply reply = get(server);
    EXPECT_NE(reply.wrong, "") << encoding;
    EXPECT_EQ(reply.body, "") << encoding;
  }
}

TEST(UpstreamGet, UsesNoProxyOfTheEnvironment) {
  const auto server = server_of(response("200 OK", "", "x"));
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  const upstream_reply reply = get(server);
  ::unsetenv("http_proxy");
  EXPECT_EQ(reply.body, "x");
}

TEST(Upstream, RejectsAUrlThatIsNone) {
  EXPECT_THROW(upstream(options_for("ftp://host"), never), std::runtime_error);
}

TEST(Upstream, RejectsCertificatesThatCannotBeRead) {
  const temp_dir dir;
  zotconf::upstream_options options = options_for("https://host");
  options.ca = dir / "missing.crt";
  EXPECT_THROW(upstream(options, never), std::runtime_error);
  options.ca.clear();
  options.certificate = dir / "missing.crt";
  EXPECT_THROW(upstream(options, never), std::runtime_error);
}

}  // namespace
}  // namespace zot::test
