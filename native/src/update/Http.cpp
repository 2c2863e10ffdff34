/*
 * Performs blocking HTTPS GETs over libcurl, with one easy handle for each call. Both entry points
 * set the shared options first, then install callbacks that reach a local struct through libcurl's
 * user-data pointer. A callback that wants to end the transfer records the reason in that struct
 * and returns a value libcurl takes as failure. After curl_easy_perform the recorded reasons are
 * looked at before the CURLcode, which would only tell that a callback gave up.
 */
#include "update/Http.h"

#include <curl/curl.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace velmora::update {

namespace {

void global_init() {
  // Threads making their first request together wait here until one of them has finished the
  // process-wide setup.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Easy {
  CURL* h = nullptr;
  // libcurl writes into this buffer during the transfer through the address set in common_options,
  // so the object must stay in place while the handle is in use.
  char errbuf[CURL_ERROR_SIZE] = {};
  Easy() {
    global_init();
    h = curl_easy_init();
  }
  ~Easy() {
    if (h) curl_easy_cleanup(h);
  }
  std::string error_text(CURLcode code) const {
    // The buffer holds the detailed message of this transfer; when libcurl left it blank, the
    // generic text for the code is used.
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
};

void common_options(Easy& e, const std::string& url, const HttpOptions& options) {
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, e.errbuf);
  // Keeps libcurl from using signals for its time-outs, which is unsuitable in a multi-threaded
  // process. It does not stop SIGPIPE from a closed connection; SigpipeGuard deals with that.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol list; the line above does not narrow it.
  curl_easy_setopt(e.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e.h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to name the requested host, in addition to the chain
  // check above.
  curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (!options.ca_file.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, options.ca_file.c_str());
}

// A server that closes the connection while we write must not end the
// process: SIGPIPE is held back on this thread while a transfer runs (the
// write then fails with EPIPE), and a signal raised meanwhile is taken off
// before it is released again.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // If the caller already had SIGPIPE blocked, a pending one may be the caller's own and is left
    // alone. Otherwise it must be drained before the mask is restored, since unblocking would
    // deliver it.
    if (!sigismember(&old_, SIGPIPE)) {
      timespec zero{0, 0};
      // With a zero timeout this only polls: it returns the signal's number while one is pending
      // and -1 when none is left.
      while (sigtimedwait(&set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

Result<HttpResponse> http_get(const std::string& url, long timeout_ms, const HttpOptions& options, std::size_t max_body) {
  Easy e;
  if (!e.h) return make_error("the HTTP client could not be started");
  struct Sink {
    std::string body;
    std::size_t max;
    bool too_large = false;
  } sink{{}, max_body};
  common_options(e, url, options);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e.h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    auto* s = static_cast<Sink*>(ud);
    // Tested before appending, so the body never grows past max; one of exactly max bytes is
    // accepted. Returning 0 for a non-empty piece makes libcurl abort the transfer.
    if (s->body.size() + n > s->max) {
      s->too_large = true;
      return 0;
    }
    s->body.append(p, n);
    return n;
  });
  CURLcode rc;
  {
    SigpipeGuard guard;
    rc = curl_easy_perform(e.h);
  }
  if (sink.too_large) return make_error("the release description is too large");
  if (rc != CURLE_OK) return make_error(e.error_text(rc));
  HttpResponse response;
  // An HTTP error status is not a failure here: a 404 comes back as a response with its body, and
  // the caller has to look at status.
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

Result<void> http_download(const std::string& url, const DownloadLimits& limits, const HttpOptions& options,
                           const std::function<Result<void>(std::string_view, std::optional<uint64_t>)>& on_piece) {
  Easy e;
  if (!e.h) return make_error("the HTTP client could not be started");
  // Filled by position at the end of the declaration, so a member added or moved here needs the
  // same change in that list.
  struct State {
    CURL* h;
    const std::function<Result<void>(std::string_view, std::optional<uint64_t>)>* on_piece;
    std::chrono::steady_clock::time_point start;
    long header_limit_ms;
    const DownloadLimits* limits;
    bool headers_done = false;
    bool header_timeout = false;
    bool too_slow = false;
    long bad_status = 0;
    std::optional<std::string> stopped;
    // The stall rule's current window: when it began and the bytes received by then.
    std::optional<std::chrono::steady_clock::time_point> window_start;
    curl_off_t window_bytes = 0;
  } st{e.h, &on_piece, std::chrono::steady_clock::now(), limits.connect_and_headers_ms, &limits, false, false, false, 0, std::nullopt, std::nullopt, 0};

  common_options(e, url, options);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_and_headers_ms);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, limits.overall_ms);
  // The low-speed rule is applied here, in the progress callback, and only to
  // the body: before the response headers only the header limit counts, so
  // that a server that never answers always fails as a time-out, whichever
  // limit is shorter and however busy the machine is.
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    auto* s = static_cast<State*>(ud);
    // libcurl hands over one header line per call, and a bare CRLF closes a block. For a 302
    // followed by a 200, the flag is set only at the second block; interim 1xx answers are passed
    // over too.
    if (n == 2 && p[0] == '\r' && p[1] == '\n') {
      // The end of one response's headers; a redirect's do not count.
      long code = 0;
      curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &code);
      if (code >= 200 && !(code >= 300 && code < 400)) s->headers_done = true;
    }
    return n;
  });
  // Without this libcurl does not call the progress callback, and neither the header limit nor the
  // stall rule would work.
  curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &st);
  curl_xferinfo_callback progress = +[](void* ud, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) -> int {
    auto* s = static_cast<State*>(ud);
    auto now = std::chrono::steady_clock::now();
    if (!s->headers_done) {
      // Counted from before the transfer began, so name lookup, connecting and redirects all use
      // up the same limit.
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - s->start);
      if (elapsed.count() > s->header_limit_ms) {
        s->header_timeout = true;
        return 1;
      }
      return 0;
    }
    const long bytes = s->limits->low_speed_bytes, seconds = s->limits->low_speed_seconds;
    // A zero or negative setting turns the stall rule off.
    if (bytes <= 0 || seconds <= 0) return 0;
    if (!s->window_start) {
      s->window_start = now;
      s->window_bytes = dlnow;
      return 0;
    }
    if (now - *s->window_start < std::chrono::seconds(seconds)) return 0;
    // Windows follow one another without overlap. With the defaults, 1024 bytes and 30 seconds,
    // each must bring at least 30720 bytes; a shorter pause passes if the rest of its window makes
    // up for it.
    if (dlnow - s->window_bytes < static_cast<curl_off_t>(bytes) * seconds) {
      s->too_slow = true;
      return 1;
    }
    s->window_start = now;
    s->window_bytes = dlnow;
    return 0;
  };
  curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t, size_t n, void* ud) -> size_t {
    auto* s = static_cast<State*>(ud);
    long code = 0;
    curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &code);
    // Refused before on_piece is called, so the text of an error page is never handed over as part
    // of the download.
    if (code < 200 || code >= 300) {
      s->bad_status = code;
      return 0;
    }
    s->headers_done = true;
    // Stays negative when the server announces no length, and size is then passed on as nullopt.
    curl_off_t length = -1;
    curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<uint64_t> size;
    if (length >= 0) size = static_cast<uint64_t>(length);
    auto r = (*s->on_piece)(std::string_view(p, n), size);
    if (!r) {
      // Keeps the consumer's own error text, which is reported ahead of every other reason below.
      s->stopped = r.error();
      return 0;
    }
    return n;
  });
  CURLcode rc;
  {
    SigpipeGuard guard;
    rc = curl_easy_perform(e.h);
  }
  if (st.stopped) return make_error(*st.stopped);
  if (st.bad_status) return make_error("Download request failed with status: " + std::to_string(st.bad_status));
  if (st.header_timeout) return make_error("Timeout was reached: no response within " + std::to_string(limits.connect_and_headers_ms) + " ms");
  if (st.too_slow)
    return make_error("Operation too slow. Less than " + std::to_string(limits.low_speed_bytes) + " bytes/sec transferred the last " +
                      std::to_string(limits.low_speed_seconds) + " seconds");
  if (rc != CURLE_OK) return make_error(e.error_text(rc));
  // An error status with an empty body never reaches the write callback, so the status is checked
  // once more here.
  long code = 0;
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code >= 300) return make_error("Download request failed with status: " + std::to_string(code));
  return {};
}

}  // namespace velmora::update
