#pragma once

#include <RavelithML/data/Enumerations.h>

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>

#include <Eigen/Core>

#include <functional>
#include <optional>
#include <string>
#include <utility>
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

/// The error of a present value that reads but holds NaN, for a setting that takes infinities but not NaN (a bound,
/// a threshold): "Parameter '<key>' takes numbers and infinities, not 'nan'" (the value's text as given).
std::string notANumberMessage(const Properties& properties, const std::string& key);

/// The error of a present value that reads but holds a number out of the setting's range, with the numbers it takes
/// (as ParameterBase::outOfRange names them): "Parameter '<key>' is out of range, it takes numbers above 0 (<key>=-3)".
std::string outOfRangeMessage(const Properties& properties, const std::string& key, const std::string& numbersTaken);

/// The error of a present value that does not read because a number of it is out of the range of the setting's type:
/// the text of unparsableMessage and the cause, ": it is out of range, it takes numbers from -3.40282e+38 to
/// 3.40282e+38 (<key>=1e308)".
std::string outOfTypeRangeMessage(const Properties& properties, const std::string& key,
                                  const std::string& numbersTaken);

/// The error of a list given without entries to a setting that needs at least one, with what one entry is:
/// "Parameter '<key>' takes at least one field name, not an empty list".
std::string noEntryMessage(const std::string& key, const std::string& entry);

/// The error of a list that names one entry twice, given to a setting that takes each entry once, with what one
/// entry is and the first one named again: "Parameter '<key>' takes each field name once, not 'Prediction' twice".
std::string repeatedEntryMessage(const std::string& key, const std::string& entry, const std::string& repeated);

/// The words that a setting takes, one of which a value must be: "Parameter '<key>' takes one of x, y, z, not 'q'"
/// (the word given).
std::string wordOutsideChoiceMessage(const std::string& key, const std::vector<std::string>& words,
                                     const std::string& given);

/// The error of a value that the parameter does not take, by its cause: a value of a shape that it does not take (a
/// block of keys, a list where it reads one value, a list of lists where it reads a flat one:
/// ParameterBase::wrongShape), a number that is not finite for a
/// parameter of finite numbers (nonFiniteMessage), NaN for one that refuses it (notANumberMessage), a number not above
/// its bound (outOfRangeMessage) or beyond its type (outOfTypeRangeMessage), else a text that does not convert
/// (unparsableMessage, with the parameter's fixedSize and `takesOne`).
std::string refusalMessage(const Properties& properties, const std::string& key, const ParameterBase& parameter,
                           bool takesOne = false);

/// Reads the key's value into the member, for a setting of finite numbers that an object reads by its code: an
/// absent key leaves the member as it is and gives no error; a value of a shape that the member's type does not take
/// (ParameterDetail::wrongShapeMessage), a value that does not read, or one that holds a number that is not finite,
/// leaves it too and gives its error (outOfTypeRangeMessage for a number that the type cannot hold, else
/// unparsableMessage; nonFiniteMessage). Empty once it was read.
template <typename T>
std::string readFiniteSetting(const Properties& properties, const std::string& key, T& member)
{
    if (std::string shape = ParameterDetail::wrongShapeMessage(properties, key, ParameterDetail::shapeOf<T>(),
                                                               ParameterDetail::describeValues<T>());
        !shape.empty())
        return shape;
    if (!properties.contains(key))
        return {};
    T value = member;
    if (!properties.param(key, value))
    {
        using Number = ParameterDetail::NumberType<T>;
        if constexpr (!std::is_void_v<Number>)
            if (const auto range = PropertiesDetail::numbersOutsideType<Number>(properties.paramText(key).value()))
                return outOfTypeRangeMessage(properties, key, *range);
        return unparsableMessage(properties, key);
    }
    if (!ParameterDetail::allFinite(value))
        return nonFiniteMessage(properties, key);
    member = value;
    return {};
}

/// A key that an object reads by its own code, not through one of its parameters (which know their shapes), with the
/// shape of the values that it takes and how a message says what they are ("one word", "a list of operations"). An
/// object declares its keys once, as a list of these: the list is what refuses a value of another shape under one of
/// them (wrongShapeOfAny), what tells the keys that nothing reads from those that it reads (keyNames, unusedKeys) and
/// what the host names as the object's keys.
struct KeyShape
{
    std::string key;
    ValueShape shape;
    std::string what;
    /// A second shape that the key takes, where it takes two (a list, or a block of lists).
    std::optional<ValueShape> orShape = std::nullopt;
    /// When a value given under the key takes effect, where the object declares it (settingsWithoutEffect).
    std::optional<SettingEffect> effect = std::nullopt;
};
using KeyShapes = std::vector<KeyShape>;

/// The keys, with the effect declared for the one of them named `key` (whichever shape it takes).
KeyShapes withEffect(KeyShapes keys, const std::string& key, SettingEffect effect);

/// The error of the first of the keys whose value has a shape that the key does not take (a block of keys, a list
/// where one value is read, a list of lists where a flat one is read, one value or a list where a block is read), as
/// ParameterDetail::wrongShapeMessage gives it; empty when every value has a shape that its key takes.
std::string wrongShapeOfAny(const Properties& properties, const KeyShapes& keys);

/// The names of the keys, in their order.
std::vector<std::string> keyNames(const KeyShapes& keys);

/// The configuration that an object writes, with each key of `readByCode` (read by its own code) that the block gave
/// and that the configuration does not hold, as the block gave it (its text, kind and the form that a text wrote it
/// in, which the writer writes back: a list stays that list): the keys that make the object again as it was made,
/// which the host prints for it.
Properties withKeysGiven(Properties configuration, const Properties& block, const std::vector<std::string>& readByCode);

/// The keys of the block that none of the parameters reads, by its name or one of its deprecated names, and that are
/// not among `otherKeys`: those of its own values in the block's order, then those of its sub-blocks (blocks of keys
/// given under a key) in theirs, each once. What the sub-blocks hold is not looked at. A key read by its code,
/// whatever the shape of its value, belongs in `otherKeys`.
std::vector<std::string> unusedKeys(const Properties& properties, const std::vector<ParameterBase*>& parameters,
                                    const std::vector<std::string>& otherKeys = {});

/// A setting given to an object that has no effect there, as the declaration of when it takes effect tells
/// (SettingEffect): what it is ("Parameter 'background_value'", "Parameter 'phase' of step 2 (Clip)", "Steps 'Clip,
/// RecombinePatches'"), whether that is several, and why, or the whole text of its warning (`ownText`).
struct SettingWithoutEffect
{
    std::string subject;
    std::string why;
    bool several = false;
    bool ownText = false;
};

/// The one check of an object's settings once it is configured: every setting that the block gives (a parameter's
/// key or deprecated name, or an optional value that the parameter holds: ParameterBase::keyRead; a key of `keys`)
/// whose declared effect does not apply in the object's state, the parameters' in their order, then the keys', each
/// declaration of a setting in its order. A parameter given under several of its keys is judged by the one that it
/// reads, and each other key given is named first, as a key whose value is not read. `of` follows each subject (" of
/// the Sampling block"). A null block gives only the optional values held.
std::vector<SettingWithoutEffect> settingsWithoutEffect(const Properties* block,
                                                        const std::vector<ParameterBase*>& parameters,
                                                        const KeyShapes& keys = {}, const std::string& of = {});

/// The one form of their warnings: "<subject> was specified but not used during the configuration of the <owner>
/// (<why>)." ("were" for several), or the declaration's own text.
std::string withoutEffectMessage(const SettingWithoutEffect& setting, const std::string& owner);

/// The declaration of a setting that takes effect only where the object's state, which another setting gives, passes
/// the test: `setting` says that one as a file writes it ("keep_background: true"); `keys` shows "used only with
/// keep_background: true", and the warning says "it is used only with 'keep_background: true'".
SettingEffect usedOnlyWith(const std::string& setting, std::function<bool()> applies);

/// The "phase" of each of the steps (blocks named by their operations), where the object that runs them runs every
/// one of them whenever it runs itself, in the phases `runsIn`: "Parameter 'phase' of step <k> (<name>)", or, for
/// steps of the list of that name (where steps may have been added before them), "Parameter 'phase' of the <list>
/// step '<name>'", with the reason. A phase that names every phase says what holds where the object runs in every
/// phase, and is not named there; beside fewer phases it is named as any other. A phase that does not read is left to
/// the reader of the steps, which refuses it.
std::vector<SettingWithoutEffect> stepPhasesWithoutEffect(const std::vector<const Properties*>& steps,
                                                          const std::string& why, const std::string& list = {},
                                                          Phase runsIn = Phase::Always);

/// The warning of a seed that another one replaces, which an outer seed gives (a sequence's seeds for its operations,
/// a choice's for its steps, a loader's for its inputs): "<by>: <seeded> was already seeded with a different value -
/// overriding!".
std::string seedOverriddenMessage(const std::string& by, const std::string& seeded);

/// When a setting takes effect, as `keys` shows it: the `when` of its declarations (joined by "; "), and whether it
/// takes effect in no state of its object (SettingEffect::never).
struct EffectCondition
{
    std::string key;
    std::string when;
    bool never = false;
};
/// Those of each setting whose parameter or key declares when it takes effect, parameters first.
std::vector<EffectCondition> effectConditions(const std::vector<ParameterBase*>& parameters,
                                              const KeyShapes& keys = {});

} // namespace Ravelith::ML

namespace Ravelith::ML::detail {

/// Reads the parameter as three integers or as one integer (repeated); another count of numbers does not read.
/// False, with out untouched, when neither form reads.
bool readVec3iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out);
/// As readVec3iOrScalar, for doubles.
bool readVec3OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out);

} // namespace Ravelith::ML::detail
