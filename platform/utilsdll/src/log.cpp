// The log: one timestamped UTF-8 line per call, appended to the file of log_file.h.
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "log_file.h"
#include "utf8.h"
#include "utilsdll.h"
#include "wformat/wformat.h"

namespace {

using utilsdll::LogFile;
using utilsdll::LogFilePtr;

constexpr char16_t kDefaultLogName[] = u"KV_CONFIGD";

// The prefix, the text with its line breaks turned into spaces, and a line end.
void WriteLine(LogFile* log, const char16_t* text, size_t length) {
    if (log == nullptr)
        return;
    std::string line = utilsdll::LogLinePrefix();
    // Only the text after this offset is scanned, so a line break inside the logged text cannot
    // split one call into two lines.
    size_t body = line.size();
    line += utilsdll::ToUtf8(text, length);
    for (size_t i = body; i < line.size(); ++i)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line += '\n';
    utilsdll::AppendLogLine(*log, line);
}

std::u16string Format(const WCHAR* format, va_list args) {
    // The measuring pass uses up the argument list it is given, so it runs on a copy and args is
    // still fresh for the pass that writes.
    va_list measure;
    va_copy(measure, args);
    int length = wformat::Vscwprintf(format, measure);
    va_end(measure);
    if (length < 0)
        return std::u16string(u"(bad format) ") + format;
    // One more than the measured length, for the terminating zero: "abc" measures 3 and gets 4
    // characters. The string returned is cut to the written count, without the zero.
    std::vector<char16_t> buffer(static_cast<size_t>(length) + 1);
    int written = wformat::Vswprintf(buffer.data(), buffer.size(), format, args);
    if (written < 0)
        return std::u16string(u"(bad format) ") + format;
    return std::u16string(buffer.data(), static_cast<size_t>(written));
}

std::u16string Decimal(DWORD n) {
    std::u16string digits;
    // The lowest digit comes first and each later one goes in front, so 120 builds "0", "20",
    // "120". Testing after the first digit makes 0 come out as "0", not as empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return digits;
}

std::u16string OrNull(const WCHAR* text) {
    return text != nullptr ? text : u"(null)";
}

}  // namespace

extern "C" {

// Null when the file cannot be opened.
LOG_HANDLE log_initialize(const WCHAR* name) {
    // Ownership passes to the caller as a raw handle, which log_deinitialize must get back exactly
    // once.
    return utilsdll::OpenLogFile(name).release();
}

void log_deinitialize(LOG_HANDLE handle) {
    // Takes ownership back, so the file is closed when log goes out of scope. For a null handle
    // the deleter does not run.
    LogFilePtr log(static_cast<LogFile*>(handle));
}

void log_debug_fmt(LOG_HANDLE handle, const WCHAR* format, ...) {
    if (handle == nullptr || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::u16string text = Format(format, args);
    va_end(args);
    WriteLine(static_cast<LogFile*>(handle), text.data(), text.size());
}

// "LogW id=96882 level=2 policyname=<value>" in the default log.
void LogW(DWORD id, DWORD level, const WCHAR* key, const WCHAR* value) {
    LogFilePtr log = utilsdll::OpenLogFile(kDefaultLogName);
    if (!log)
        return;
    std::u16string text = u"LogW id=" + Decimal(id) + u" level=" + Decimal(level) + u" " +
                          OrNull(key) + u"=" + OrNull(value);
    WriteLine(log.get(), text.data(), text.size());
}

}  // extern "C"
