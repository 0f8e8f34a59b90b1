#pragma once

#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/CreationFailure.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Properties.h>

#include <string>
#include <utility>

namespace Ravelith::ML {

/// Reads the settings that a host algorithm reads by its code, each of finite numbers where it holds numbers
/// (readFiniteSetting): a value that does not read keeps its member, is logged under the category and recorded as
/// the reason of a CreationFailure, and the other keys are still read.
class SettingsReader
{
public:
    SettingsReader(const Properties& properties, std::string category)
        : m_properties(properties)
        , m_category(std::move(category))
    {
    }

    template <typename T>
    void read(const std::string& key, T& member)
    {
        const std::string error = readFiniteSetting(m_properties, key, member);
        if (error.empty())
            return;
        Log::write(Log::Error, m_category, "{}", error);
        CreationFailure::record(error);
        m_allRead = false;
    }

    /// Whether every value given was read.
    bool allRead() const { return m_allRead; }

private:
    const Properties& m_properties;
    std::string m_category;
    bool m_allRead = true;
};

} // namespace Ravelith::ML
