#pragma once

#include <Ravelith/Core/Log.h>

#include <future>
#include <string>

namespace AppsTesting {

/// Fulfils `logged` when the first line holding the text is logged, on the thread that logs it: tests wait on it for
/// what another thread does.
class LogSignal : public Ravelith::Log::Sink
{
public:
    explicit LogSignal(std::string text) : m_text(std::move(text)) { Ravelith::Log::addSink(this); }
    ~LogSignal() override { Ravelith::Log::removeSink(this); }
    void write(const Ravelith::Log::Entry& entry) override
    {
        if (!m_signalled && entry.text.find(m_text) != std::string::npos)
        {
            m_signalled = true;
            logged.set_value();
        }
    }
    std::promise<void> logged;

private:
    std::string m_text;
    bool m_signalled = false;
};

} // namespace AppsTesting
