#include <RavelithML/data/KeysText.h>

#include <RavelithML/data/PropertiesYAML.h>

#include <algorithm>

namespace Ravelith::ML {

namespace {

/// The key under which Sequence and RandomChoice take their list of steps.
const std::string stepsKey = "operations";

/// The text with every line indented by the blanks.
std::string indented(const std::string& text, const std::string& blanks)
{
    std::string out;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        out += blanks + text.substr(start, next - start);
        start = next;
    }
    return out;
}

/// A block of keys under its name (indented by the blanks), its keys a level below, its blocks so again; a block of
/// no keys is "{}".
std::string blockText(const Properties& block, const std::string& blanks)
{
    const std::string key = blanks + PropertiesYAML::scalarText(block.name()) + ":";
    if (block.numParams() == 0 && block.numSubProperties() == 0)
        return key + " {}\n";
    Properties own = block;
    own.clearSubProperties();
    own.setName({});
    std::string text = key + "\n" + (own.numParams() ? indented(PropertiesYAML::saveToString(own), blanks + "    ") : "");
    for (const Properties* inner : block.subProperties())
        text += blockText(*inner, blanks + "    ");
    return text;
}

} // namespace

std::vector<std::string>
keysWithoutEffectUnlessGiven(const Properties& printed, const Properties& given,
                             const std::function<std::vector<SettingWithoutEffect>(const Properties&)>& named,
                             const std::vector<ParameterBase*>& parameters)
{
    // The keys given, a setting given under an older name under its name, which `printed` writes.
    Properties asNamed = given;
    for (const ParameterBase* parameter : parameters)
        for (const std::string& old : parameter->deprecatedNames())
            if (!asNamed.contains(parameter->name()) && asNamed.contains(old))
                asNamed.renameParam(old, parameter->name());
    // As the block given back holds them: the keys given, and beside them those printed.
    Properties back = asNamed;
    back.clearSubProperties();
    back.copyFrom(printed, Properties::PlainMerge, [&](const std::string& key) { return !asNamed.contains(key); });
    back.clearSubProperties();
    std::vector<std::string> subjects;
    for (const SettingWithoutEffect& setting : named(back))
        subjects.push_back(setting.subject);
    std::vector<std::string> keys;
    for (const std::string& key : printed.paramNames())
        if (!asNamed.contains(key) &&
            std::find(subjects.begin(), subjects.end(), "Parameter '" + key + "'") != subjects.end())
            keys.push_back(key);
    return keys;
}

std::string withNotes(const std::string& text, const std::string& blanks, const KeyNotes& notes)
{
    if (notes.when.empty() && notes.withoutEffect.empty())
        return text;
    std::string out;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        bool commented = false;
        for (const std::string& name : notes.withoutEffect)
            if (line.rfind(blanks + PropertiesYAML::scalarText(name) + ":", 0) == 0)
            {
                line = blanks + "# " + line.substr(blanks.size());
                commented = true;
            }
        for (const EffectCondition& condition : notes.when)
        {
            const std::string key = PropertiesYAML::scalarText(condition.key);
            if (line.rfind((commented ? blanks + "# " : blanks) + key + ":", 0) != 0 || condition.when.empty())
                continue;
            line = condition.never ? blanks + "# " + key + ": " + condition.when : line + "   # " + condition.when;
        }
        out += line + (end < text.size() ? "\n" : "");
        start = end + 1;
    }
    return out;
}

std::string listedBlock(const std::string& name, const Properties& keys, const std::string& comment,
                        const KeyNotes& notes)
{
    const Properties* steps = keys.subProperties(stepsKey);
    // A list of no steps given as a value ("[]") is the list of steps, printed once under its key below.
    const bool listsSteps = steps || keys.contains(stepsKey);
    Properties own = keys;
    own.clearSubProperties();
    own.removeParam(stepsKey);
    Properties file;
    file.addSubProperties(own)->setName(name);
    std::string text = withNotes(PropertiesYAML::saveToString(file), "    ", notes);
    // The other blocks of keys (a data list's mapping) follow under their keys, as a file gives them.
    std::vector<const Properties*> blocks = keys.subProperties();
    std::erase_if(blocks, [](const Properties* block) { return block->name() == stepsKey; });
    if (!blocks.empty() && own.numParams() == 0)
        text = "- " + PropertiesYAML::scalarText(name) + ":\n";
    for (const Properties* block : blocks)
        text += blockText(*block, "    ");
    if (!listsSteps && comment.empty())
        return text;
    // A block of no keys is written as its name alone, which takes no key below it.
    if (own.numParams() == 0 && blocks.empty())
        text = "- " + PropertiesYAML::scalarText(name) + ":\n";
    const bool none = !steps || steps->subProperties().empty();
    text += "    " + stepsKey + ":" + (none ? " []" : "") + (comment.empty() ? "" : "   # " + comment) + "\n";
    if (steps)
    {
        const std::vector<const Properties*> listed = steps->subProperties();
        for (size_t i = 0; i < listed.size(); ++i)
        {
            // A nested step runs whenever the step around it runs: a phase of its own would mislead.
            Properties step = *listed[i];
            step.removeParam("phase");
            text += indented(listedBlock(step.name(), step, {}, i < notes.steps.size() ? notes.steps[i] : KeyNotes{}),
                             "        ");
        }
    }
    return text;
}

} // namespace Ravelith::ML
