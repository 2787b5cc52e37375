// Logging costs, each beside a baseline doing the same work without kvlog.
//
// Disabled level: KVLOG_DEBUG on a logger at INFO against log4cxx's own
// LOG4CXX_DEBUG on the same logger (target: at most 1.1 times the baseline).
//
// Enabled level: KVLOG_INFO through the controller's built-in properties
// (rolling file appender, the house conversion pattern) against log4cxx
// logging straight to a file appender with the same layout, configured by
// hand (target: at most 1.2 times the baseline).
//
// Sanitiser: a realistic SIP INVITE with an SDP body (about 1.5 KB, one
// bearer token, two SRTP keys) through a sanitiser into a reused string
// stream, against iterating the same compiled pattern with boost::regex_search
// alone. Throughput is reported as bytes/s; the sanitiser should keep at
// least 0.7 of the baseline's.
#include "abstraction/kvos.h"
#include "kvlog/kvlog.h"
#include "kvlog/kvlog_control.h"
#include "kvlog/kvlog_sanitiser.h"

#include <benchmark/benchmark.h>
#include <boost/regex.hpp>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/patternlayout.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

std::string sipInvite()
{
    std::string sdp = "v=0\r\n"
                      "o=alice 2890844526 2890844526 IN IP4 10.20.30.40\r\n"
                      "s=-\r\n"
                      "c=IN IP4 10.20.30.40\r\n"
                      "t=0 0\r\n"
                      "m=audio 49170 RTP/SAVP 0 8 97 101\r\n"
                      "a=rtpmap:0 PCMU/8000\r\n"
                      "a=rtpmap:8 PCMA/8000\r\n"
                      "a=rtpmap:97 iLBC/8000\r\n"
                      "a=rtpmap:101 telephone-event/8000\r\n"
                      "a=fmtp:101 0-15\r\n"
                      "a=ptime:20\r\n"
                      "a=sendrecv\r\n"
                      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:4\r\n"
                      "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzcyMDNlZTM2MzQ2MjY5MjA0ZmVhNTE4ZTVlYzFkZ/8\r\n"
                      "m=video 51372 RTP/SAVP 96\r\n"
                      "a=rtpmap:96 H264/90000\r\n"
                      "a=fmtp:96 profile-level-id=42e01f;packetization-mode=1\r\n"
                      "a=rtcp-fb:96 nack pli\r\n"
                      "a=sendrecv\r\n";
    std::string head =
        "INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
        "Via: SIP/2.0/TLS 10.20.30.40:5061;branch=z9hG4bKnashds8;rport\r\n"
        "Via: SIP/2.0/TLS 192.0.2.1:5061;branch=z9hG4bK77ef4c2312983.1;received=192.0.2.1\r\n"
        "Max-Forwards: 70\r\n"
        "To: Bob <sip:bob@biloxi.example.com>\r\n"
        "From: Alice <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
        "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
        "CSeq: 314159 INVITE\r\n"
        "Contact: <sip:alice@10.20.30.40:5061;transport=tls>;+sip.instance=<urn:uuid:00000000-0000-1000>\r\n"
        "Authorization: Bearer token=\"eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJhbGljZSJ9.c2lnbmF0dXJl\"\r\n"
        "Allow: INVITE, ACK, CANCEL, OPTIONS, BYE, REFER, NOTIFY, MESSAGE, SUBSCRIBE, INFO, UPDATE\r\n"
        "Supported: replaces, timer, 100rel, path, gruu\r\n"
        "Session-Expires: 1800;refresher=uac\r\n"
        "Min-SE: 90\r\n"
        "User-Agent: desk-phone/4.2.1 build 1187\r\n"
        "P-Preferred-Identity: <sip:alice@atlanta.example.com>\r\n"
        "Accept: application/sdp, application/dtmf-relay\r\n"
        "Content-Type: application/sdp\r\n"
        "Content-Length: ";
    return head + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
}

const std::string& request()
{
    static const std::string r = sipInvite();
    return r;
}

struct Case {
    void (*f)(std::ostream&, const std::string&, kvlog::bool_opt_t);
    const char* pattern;
    const char* prefix;
    const char* suffix;
    kvlog::bool_opt_t decision; // one that masks
};

const Case kCases[] = {
    {kvlog::streamStringReplaceOauthTokenParam, R"re(token="(.*)")re", "token=\"", "\"", boost::none},
    {kvlog::streamStringReplaceSdpKeys, R"re(inline:\s*?([a-zA-Z0-9\+|/=^]*)\s*?)re", "inline", "", false},
    {kvlog::streamStringReplaceDebugKeys, R"re(keys=\s*?([a-zA-Z0-9\+|/=^]*)\s*?)re", "keys=", "", false},
};

void BM_Sanitiser(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const std::string& text = request();
    std::ostringstream out;
    for (auto _ : state) {
        out.seekp(0);
        c.f(out, text, c.decision);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(c.pattern);
}

// The search alone: the same compiled pattern iterated over the same text,
// producing nothing. The sanitiser's own cost is what it adds to this.
void BM_RegexSearchBaseline(benchmark::State& state)
{
    const Case& c = kCases[state.range(0)];
    const boost::regex re(c.pattern);
    const std::string& text = request();
    for (auto _ : state) {
        const char* pos = text.data();
        const char* const end = pos + text.size();
        boost::cmatch m;
        boost::match_flag_type flags = boost::match_default;
        size_t matched = 0;
        while (pos != end && boost::regex_search(pos, end, m, re, flags)) {
            matched += static_cast<size_t>(m[1].length());
            pos = m[0].second;
            flags = boost::match_prev_avail;
        }
        benchmark::DoNotOptimize(matched);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetLabel(c.pattern);
}

// One controller for the whole run, logging into a scratch directory that
// the path map also uses for the configuration directory.
struct LoggingSetup {
    std::string dir;
    kvlog::LoggerPtr kvlogLogger;   // "developer.bench", through the built-in properties
    log4cxx::LoggerPtr baseLogger;  // "benchbaseline", a file appender set up by hand

    LoggingSetup()
    {
        char tmpl[] = "/tmp/bench-kvlog-XXXXXX";
        dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
        kvos_set_path_map(KVOS_addPathMap(nullptr, PATH_TYPE_ZEL_CONFIG, dir.c_str()));
        initKVLog("bench_kvlog", (dir + "/kvlog.log").c_str());
        kvlogLogger = kvlog::getDeveloperLogger("bench");

        auto layout = std::make_shared<log4cxx::PatternLayout>(
            "UTCTime=\"%d{}{GMT}\" Module=\"%c\" Level=\"%p\" CodeLocation=\"%l\" Method=\"%C::%M\" "
            "Thread=\"%t\": %m%n");
        auto appender = std::make_shared<log4cxx::FileAppender>(layout, dir + "/baseline.log", true);
        log4cxx::helpers::Pool pool;
        appender->activateOptions(pool);
        baseLogger = log4cxx::Logger::getLogger("benchbaseline");
        baseLogger->setAdditivity(false);
        baseLogger->setLevel(log4cxx::Level::getInfo());
        baseLogger->addAppender(appender);
    }
    ~LoggingSetup()
    {
        shutdownKVLog();
        baseLogger->removeAllAppenders();
        std::system(("rm -rf " + dir).c_str());
    }
};

LoggingSetup& logging()
{
    static LoggingSetup setup;
    return setup;
}

void BM_KvlogDebugDisabled(benchmark::State& state)
{
    const kvlog::LoggerPtr& logger = logging().kvlogLogger;
    int i = 0;
    for (auto _ : state) {
        KVLOG_DEBUG(logger, " Detail=\"disabled\" Count=\"" << ++i << "\"");
        benchmark::ClobberMemory();
    }
}

void BM_Log4cxxDebugDisabledBaseline(benchmark::State& state)
{
    const log4cxx::LoggerPtr& logger = logging().kvlogLogger;
    int i = 0;
    for (auto _ : state) {
        LOG4CXX_DEBUG(logger, " Detail=\"disabled\" Count=\"" << ++i << "\"");
        benchmark::ClobberMemory();
    }
}

void BM_KvlogInfoToBuiltInFile(benchmark::State& state)
{
    const kvlog::LoggerPtr& logger = logging().kvlogLogger;
    int i = 0;
    for (auto _ : state) {
        KVLOG_INFO(logger, " Detail=\"enabled\" Count=\"" << ++i << "\"");
    }
}

void BM_Log4cxxInfoToFileAppenderBaseline(benchmark::State& state)
{
    const log4cxx::LoggerPtr& logger = logging().baseLogger;
    int i = 0;
    for (auto _ : state) {
        LOG4CXX_INFO(logger, " Detail=\"enabled\" Count=\"" << ++i << "\"");
    }
}

} // namespace

BENCHMARK(BM_Sanitiser)->DenseRange(0, 2);
BENCHMARK(BM_RegexSearchBaseline)->DenseRange(0, 2);
BENCHMARK(BM_KvlogDebugDisabled);
BENCHMARK(BM_Log4cxxDebugDisabledBaseline);
BENCHMARK(BM_KvlogInfoToBuiltInFile);
BENCHMARK(BM_Log4cxxInfoToFileAppenderBaseline);
