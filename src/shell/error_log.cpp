/*
 * Turns a caught error into a text report and appends that report to the error log file.
 * describe() joins the demangled exception type, its message and a backtrace of the current
 * thread; describe_unknown() gives the same report without a type. append() writes one timestamped
 * entry per call.
 */
#include "shell/error_log.h"

#include "shell/config.h"

#include <QDateTime>
#include <QFile>

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

using namespace Qt::Literals::StringLiterals;

namespace sorvane::error_log {

namespace {

QString demangled(const char* name)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free. On failure the status is
    // non-zero and the raw mangled name is used instead.
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

QString call_chain()
{
    void* frames[64];
    // Only the 64 most recent frames are kept; deeper callers are dropped from the chain.
    const int count = ::backtrace(frames, 64);
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
    QString chain = u"Call chain (most recent call first):\n"_s;
    // backtrace_symbols may return null; the report then holds only the heading line.
    for (int i = 0; i < count && symbols; ++i) {
        chain += u"  "_s + QString::fromLocal8Bit(symbols.get()[i]) + u'\n';
    }
    return chain;
}

}  // namespace

QString describe(const std::exception& error)
{
    return demangled(typeid(error).name()) + u": "_s + QString::fromUtf8(error.what()) + u'\n' + call_chain();
}

QString describe_unknown()
{
    return u"unknown error\n"_s + call_chain();
}

bool append(const QString& report, bool at_startup)
{
    try {
        QFile log(config::error_log_path());
        // Append mode keeps earlier entries and creates the file when it is missing.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
            return false;
        }
        const QString time = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss"_s);
        QString entry = u"\n===== "_s + time + (at_startup ? u" (起動時) ====="_s : u" ====="_s) + u'\n' + report;
        // Each entry starts with a line feed, so ending the report with one leaves a blank line
        // between entries.
        if (!entry.endsWith(u'\n')) {
            entry += u'\n';
        }
        const QByteArray bytes = entry.toUtf8();
        // A short write or a failed flush both count as failure.
        return log.write(bytes) == bytes.size() && log.flush();
    } catch (...) {
        return false;
    }
}

}  // namespace sorvane::error_log
