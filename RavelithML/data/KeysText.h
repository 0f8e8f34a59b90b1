#pragma once

#include <RavelithML/data/ParameterReaders.h>

#include <Ravelith/Core/Properties.h>

#include <functional>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// When the keys of a block take effect, as its object declares it (effectConditions), the keys that take no effect
/// in the object's state and that the keys given to make it did not give (keysWithoutEffectUnlessGiven), and those of
/// the steps that it lists under "operations", in their order.
struct KeyNotes
{
    std::vector<EffectCondition> when;
    std::vector<std::string> withoutEffect = {};
    std::vector<KeyNotes> steps = {};
};

/// The keys of `printed` that `given` does not hold and that, given back beside its keys and the others printed, the
/// object would name as without effect in its state (`named`: the settings without effect that it finds in a block, as
/// it names them once it is configured): given back, each would be named where the keys given named none (or raised
/// as an error with error_on_unexpected_behaviour), and left out it leaves the object as it is. A setting that `given`
/// gives under an older name of its parameter (one of `parameters`) is given, under its name.
std::vector<std::string>
keysWithoutEffectUnlessGiven(const Properties& printed, const Properties& given,
                             const std::function<std::vector<SettingWithoutEffect>(const Properties&)>& named,
                             const std::vector<ParameterBase*>& parameters = {});

/// The YAML lines of a block's keys (indented by `blanks`), each key that takes effect only at times followed by a
/// comment that says when, as its value shows its default; one that takes effect at no time is a comment itself, which
/// says so, rather than a key to give, and so is one that takes no effect in the object's state and was not given
/// (KeyNotes::withoutEffect), with its value and when it takes effect ("# background_value: 0   # used only with
/// keep_background: true").
std::string withNotes(const std::string& text, const std::string& blanks, const KeyNotes& notes);

/// A named block as a sequence or a pipeline file lists it, as `keys` prints it: "- name:" and its keys, each that
/// takes effect only at times with a comment that says when (`notes`). A list of steps under "operations" (the steps
/// of Sequence and RandomChoice, each written so again, without the "phase" that a nested step does not use) follows
/// them under its key, one step a line, as a sequence file gives it; `comment`, when given, ends the key's line. A list
/// of no steps is "[]". Read back, the text gives the keys again (but those printed as comments).
std::string listedBlock(const std::string& name, const Properties& keys, const std::string& comment = {},
                        const KeyNotes& notes = {});

} // namespace Ravelith::ML
