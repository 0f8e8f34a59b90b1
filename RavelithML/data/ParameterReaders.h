#pragma once

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// The error of a present value that does not read: "Parameter '<key>' could not be parsed, please check the
/// syntax". For a fixed-size vector of `size` numbers (0 for any other kind of value) whose value is a list of
/// another count of numbers (one counts as right with `takesOne`), it goes on with the count it takes and the count
/// given: ": it takes 3 values (or one), 2 were given" (the part in brackets with `takesOne`).
std::string unparsableMessage(const Properties& properties, const std::string& key, int size = 0,
                              bool takesOne = false);

/// The error of a present value that reads but holds a number that is not finite, for a setting of finite numbers
/// only: "Parameter '<key>' takes only finite numbers, not 'nan'" (the value's text as given).
std::string nonFiniteMessage(const Properties& properties, const std::string& key);

/// Reads the key's value into the member, for a setting of finite numbers that an object reads by its code: an
/// absent key leaves the member as it is and gives no error; a value that does not read, or holds a number that is
/// not finite, leaves it too and gives its error (unparsableMessage, nonFiniteMessage). Empty once it was read.
template <typename T>
std::string readFiniteSetting(const Properties& properties, const std::string& key, T& member)
{
    if (!properties.contains(key))
        return {};
    T value = member;
    if (!properties.param(key, value))
        return unparsableMessage(properties, key);
    if (!ParameterDetail::allFinite(value))
        return nonFiniteMessage(properties, key);
    member = value;
    return {};
}

/// The keys of the block's own values (its sub-blocks aside), in the block's order, that none of the parameters
/// reads, by its name or one of its deprecated names, and that are not among `otherKeys`.
std::vector<std::string> unusedKeys(const Properties& properties, const std::vector<ParameterBase*>& parameters,
                                    const std::vector<std::string>& otherKeys = {});

} // namespace Ravelith::ML

namespace Ravelith::ML::detail {

/// Reads the parameter as three integers or as one integer (repeated); another count of numbers does not read.
/// False, with out untouched, when neither form reads.
bool readVec3iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out);
/// As readVec3iOrScalar, for doubles.
bool readVec3OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out);

} // namespace Ravelith::ML::detail
