#pragma once

#include <RavelithML/factory/Registry.h>
#include <RavelithML/factory/Singleton.h>
#include <RavelithML/loaders/DataLoader.h>

#include <string>

namespace Ravelith::ML {

/// Reads the name of a registered function from the key and replaces `function` with a copy of the function of
/// Singleton<Registry<F>>; an absent or empty key keeps `function`. An unregistered name throws `unknownPrefix`
/// followed by the name, and a key that leaves no function at all throws `missing`; `function` is unchanged then. The
/// loader declares the key (DataLoader::keysReadByCode), so that a value of another shape is refused before.
template <typename F>
void configureRegisteredFunction(const Properties& properties, const std::string& key, F& function,
                                 const std::string& unknownPrefix, const std::string& missing)
{
    std::string name;
    properties.param(key, name);
    if (!name.empty())
    {
        std::optional<F> registered = Singleton<Registry<F>>::instance().copyOfItem(name);
        if (!registered)
            throw DataLoaderException(unknownPrefix + name);
        function = std::move(*registered);
    }
    else if (!function)
        throw DataLoaderException(missing);
}

} // namespace Ravelith::ML
