#pragma once

#include "Host.h"

#include <Ravelith/Core/Properties.h>

#include <string>
#include <vector>

namespace Ravelith::ML {
class DataLoader;
}

namespace Ravelith {
class Algorithm;
class Configurable;
class ParameterBase;
} // namespace Ravelith

namespace Ravelith::Tool {

// The host's one rule for the keys that a user gives an object it configures (with --set or in a --props file):
// a key of the top level that the object does not read is named in a warning, and a value that the object does not
// read is bad input, named with its key and the value given. What an object reads is what it reports: its
// parameters, with their deprecated names, the keys of its configuration and the keys that it declares it reads by
// its own code. A value does not read when it has a shape that its key does not take (the object refuses it, as its
// parameter or its declaration says), when its parameter does not take the text (it does not convert to the
// parameter's type, or holds a number that the parameter refuses: not finite, NaN or out of its range), or when the
// configuration declares the key an enumeration or a choice and the text is none of the values it lists. What the
// sub-blocks of the keys hold is left to the objects that read them.

/// Configures the algorithm from the settings by the rule; bad input "<id>: <each value refused>" when a value
/// does not read. The metric algorithm's metric reads keys too, and the library names the keys that neither reads
/// (the host does not name them again).
void configureAlgorithm(const std::string& id, Algorithm& algorithm, const Properties& settings);

/// Names in a warning under the category each key of the top level of the settings that is neither a parameter's
/// (its name or a deprecated name), nor in the configuration, nor among `otherKeys`: "Parameter '<key>' was
/// specified but not used during the configuration of the <what>.".
void warnUnreadKeys(const std::string& category, const std::string& what, const Properties& settings,
                    const std::vector<ParameterBase*>& parameters, const Properties& configuration,
                    const std::vector<std::string>& otherKeys = {});

/// The keys of a step of a pipeline file that the loader or reader made from it reads beside its parameters and the
/// keys of its configuration: those that every step takes, and those that it reads by its own code.
std::vector<std::string> stepKeysReadByCode(const ML::DataLoader& made);

/// The reason, followed by " (<key>=<value>)" for the first key of the settings that it names in quotes ('key')
/// without its value (in quotes, or as "(<key>=<value>)"); the reason as it is otherwise.
std::string withValueGiven(const std::string& reason, const Properties& settings);

} // namespace Ravelith::Tool
