#include "Host.h"
#include "ProgressDisplay.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Core/Timer.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>
#include <sstream>
#include <stdio_ext.h>
#include <string_view>

namespace Ravelith::Tool {

namespace {

/// The length of the mangled name of a type of the platform or the library that starts the text ("N8Ravelith2ML10Dice"
/// "MetricE...": 26), its nested names each given by their length; 0 when the text starts with none.
size_t mangledTypeNameLength(std::string_view text)
{
    constexpr std::string_view start = "N8Ravelith";
    if (!text.starts_with(start))
        return 0;
    size_t at = start.size();
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
    {
        size_t length = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && length < 1000)
            length = length * 10 + static_cast<size_t>(text[at++] - '0');
        if (length == 0 || at + length > text.size())
            return 0;
        at += length;
    }
    return at < text.size() && text[at] == 'E' ? at + 1 : 0;
}

} // namespace

std::string readableTypeNames(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();)
    {
        const size_t length = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))
                                  ? mangledTypeNameLength(text.substr(i))
                                  : 0;
        if (length == 0)
        {
            out += text[i++];
            continue;
        }
        const std::string mangled(text.substr(i, length));
        std::string name = Platform::demangleTypeName(mangled.c_str());
        if (name == mangled)
        {
            out += mangled;
            i += length;
            continue;
        }
        // "Ravelith::ML::(anonymous namespace)::Resample" as "ML.Resample".
        for (const std::string_view part : {"(anonymous namespace)::", "Ravelith::"})
            for (size_t at = name.find(part); at != std::string::npos; at = name.find(part, at))
                name.erase(at, part.size());
        for (size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at))
            name.replace(at, 2, ".");
        out += name;
        i += length;
    }
    return out;
}

namespace {

/// Standard output as the host's commands share it: the reason of the first write that failed (0 while none did),
/// and whether it is closed.
struct StandardOutput
{
    std::mutex mutex;
    int firstError = 0;
    bool closed = false;
};

StandardOutput& standardOutput()
{
    static StandardOutput out;
    return out;
}

} // namespace

std::string withControlCharactersShown(std::string_view text, bool keepLineBreaks)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t control = String::controlCharacterLength(text, i);
        // The C1 controls as UTF-8 writes them, which a terminal takes as controls too (U+009B begins a sequence).
        if (control == 2)
            shown += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
        else if (control == 1 && byte != '\t' && !(keepLineBreaks && byte == '\n'))
            shown += fmt::format("\\x{:02x}", byte);
        else
            shown += text[i];
    }
    return shown;
}

void writeOutput(std::string_view text)
{
    StandardOutput& out = standardOutput();
    const std::lock_guard lock(out.mutex);
    if (out.closed || out.firstError != 0 || text.empty())
        return;
    const std::string shown = withControlCharactersShown(text);
    errno = 0;
    if (std::fwrite(shown.data(), 1, shown.size(), stdout) != shown.size())
        out.firstError = errno != 0 ? errno : EIO;
}

std::optional<std::string> closeStandardOutput()
{
    StandardOutput& out = standardOutput();
    const std::lock_guard lock(out.mutex);
    if (out.closed)
        return std::nullopt;
    out.closed = true;
    int error = out.firstError;
    const bool failedBefore = std::ferror(stdout) != 0;
    const bool pending = __fpending(stdout) > 0;
    errno = 0;
    const bool closeFailed = std::fclose(stdout) != 0;
    const int closeError = errno != 0 ? errno : EIO;
    // As the standard tools do: a descriptor that was closed from the start (>&-) is only a fault when something
    // was to be written to it.
    if (error == 0 && closeFailed && (failedBefore || pending || closeError != EBADF))
        error = closeError;
    if (error == 0 && failedBefore)
        error = EIO;
    if (error == 0)
        return std::nullopt;
    return std::string(std::strerror(error));
}

void progress(const HostOptions& options, const std::string& line)
{
    if (!options.quiet)
        writeErrorLine(line);
}

std::string_view withoutTrailingLineBreaks(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

class StderrLogSink::Impl : public Log::Sink
{
public:
    explicit Impl(bool quiet) : m_minimum(quiet ? Log::Error : Log::Warning) {}

    void write(const Log::Entry& entry) override
    {
        if (entry.level < m_minimum)
            return;
        const char* word = entry.level >= Log::Error ? "error" : "warning";
        // Some texts end in a line break of their own; it would print an empty line.
        const std::string_view text = withoutTrailingLineBreaks(entry.text);
        // The library names some categories and types by their mangled names (N8Ravelith2ML17ResampleOperationE).
        if (entry.category.empty())
            writeErrorText(fmt::format("{}: {}", word, readableTypeNames(text)));
        else
            writeErrorText(fmt::format("{}: [{}] {}", word, readableTypeNames(entry.category),
                                       readableTypeNames(text)));
    }

private:
    int m_minimum;
};

class FirstLoggedError::Impl : public Log::Sink
{
public:
    void write(const Log::Entry& entry) override
    {
        if (entry.level < Log::Error)
            return;
        const std::lock_guard lock(m_mutex);
        if (m_taken)
            return;
        m_taken = true;
        m_text = withoutTrailingLineBreaks(entry.text);
    }

    std::string text() const
    {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }

private:
    mutable std::mutex m_mutex;
    bool m_taken = false;
    std::string m_text;
};

FirstLoggedError::FirstLoggedError() : m_impl(new Impl)
{
    Log::addSink(m_impl);
}

FirstLoggedError::~FirstLoggedError()
{
    Log::removeSink(m_impl);
    delete m_impl;
}

std::string FirstLoggedError::text() const
{
    return m_impl->text();
}

StderrLogSink::StderrLogSink(bool quiet) : m_impl(new Impl(quiet))
{
    Log::setConsoleOutput(false);
    Log::addSink(m_impl);
}

StderrLogSink::~StderrLogSink()
{
    Log::removeSink(m_impl);
    delete m_impl;
}

std::string Arguments::take(const std::string& what)
{
    if (empty())
        throw HostError(BadCommandLine, fmt::format("missing {}", what));
    // An empty word names nothing (a variable of a script left unset): taken as no word, it would let the next word
    // take its place, or leave a file it names unread.
    if (peek().empty())
        throw HostError(BadCommandLine, fmt::format("an empty word in place of the {}", what));
    return m_words[m_position++];
}

bool isOptionWord(std::string_view word)
{
    return word.size() > 2 && word.starts_with("--");
}

std::string takenForAnOption(const std::string& word, bool path)
{
    return fmt::format("({} starts with -- and is taken for an option{})", word,
                       path ? fmt::format("; give a path that starts with -- as ./{}", word) : "");
}

std::string Arguments::value(const std::string& what)
{
    if (atOption())
        throw HostError(BadCommandLine,
                        fmt::format("missing {} {}", what,
                                    takenForAnOption(peek(), what.starts_with("file") || what.starts_with("folder"))));
    return take(what);
}

std::vector<std::string> Arguments::values(const std::string& command, const std::string& option,
                                           const std::string& what)
{
    std::vector<std::string> words;
    while (!empty() && !atOption())
        words.push_back(take(fmt::format("{} after {}", what, option)));
    if (words.empty())
        throw HostError(BadCommandLine, empty() ? fmt::format("{}: missing {} after {}", command, what, option)
                                                : fmt::format("{}: missing {} after {} {}", command, what, option,
                                                              takenForAnOption(peek(), false)));
    return words;
}

void Arguments::once(const std::string& command, const std::string& option)
{
    if (std::find(m_once.begin(), m_once.end(), option) != m_once.end())
        throw HostError(BadCommandLine,
                        fmt::format("{}: {} is given twice; give it once, as only one value is used", command, option));
    m_once.push_back(option);
}

std::string canonicalPath(const std::string& path)
{
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path : canonical.string();
}

namespace {

std::string lowerExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

/// The files a path stands for: itself and, for a MetaImage file, the data file it names or the one the writer would
/// put beside a header.
std::vector<std::string> filesOf(const std::string& path, bool asOutput)
{
    std::vector<std::string> files{canonicalPath(path)};
    const std::filesystem::path p(path);
    const std::string extension = lowerExtension(p);
    if (extension != ".mhd" && !(extension == ".mha" && !asOutput))
        return files;
    if (asOutput)
    {
        for (const char* companion : {".raw", ".zraw"})
            files.push_back(canonicalPath((p.parent_path() / p.stem()).string() + companion));
        return files;
    }
    // Opened once, without waiting: what is no regular file names no data file. The header's fields come first.
    const Filesystem::InputFile header{Filesystem::Path(path)};
    std::string start(static_cast<size_t>(std::min<uint64_t>(header.size(), 1 << 16)), '\0');
    if (!header.readInto(0, start.data(), start.size()))
        start.clear();
    std::istringstream in(start);
    std::string line;
    // As the reader takes the header: its keys in any case, with blanks around them and their values.
    while (std::getline(in, line))
    {
        const auto equals = line.find('=');
        if (equals == std::string::npos ||
            String::toLowerCopy(String::trimCopy(line.substr(0, equals), " \t\r")) != "elementdatafile")
            continue;
        const std::string name = String::trimCopy(line.substr(equals + 1), " \t\r");
        if (!name.empty() && String::toLowerCopy(name) != "local")
            files.push_back(canonicalPath((p.parent_path() / name).string()));
        break;
    }
    return files;
}

} // namespace

void checkNotAnInput(const std::string& output, const std::vector<std::string>& inputs)
{
    const auto targets = filesOf(output, true);
    for (const std::string& input : inputs)
        for (const std::string& source : filesOf(input, false))
            for (const std::string& target : targets)
            {
                std::error_code error;
                if (target == source || std::filesystem::equivalent(target, source, error))
                    throw HostError(BadCommandLine,
                                    fmt::format("{}: writing the result would overwrite the input {}", output, input));
            }
}

} // namespace Ravelith::Tool
