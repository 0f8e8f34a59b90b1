/*
 * Turns a tree of image expression nodes into a GLSL fragment shader and passes naming,
 * definitions, arguments and sampling settings down that tree. The node methods here are the
 * recursive defaults: they add nothing of their own and forward to the children, so a node with
 * something to contribute has to override them. Names come first, since the shader text is built
 * from them. The free functions below supply leaf names, binding names and GLSL type snippets.
 */
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/GlExprInterface.h>

namespace Ravelith::ImageMath::internal {

void GlExprInterface::tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const
{
    for (const GlExprInterface* child : children())
        child->tagAndAssignNames(map, counters, prefix);
}

void GlExprInterface::getUniformDefinitionList(std::string& out, const std::vector<int>& list,
                                               const std::string& prefix) const
{
    for (const GlExprInterface* child : children())
        child->getUniformDefinitionList(out, list, prefix);
}

void GlExprInterface::getVariableDefinitionList(std::string& out, const std::vector<int>& list,
                                                const std::string& prefix) const
{
    for (const GlExprInterface* child : children())
        child->getVariableDefinitionList(out, list, prefix);
}

std::int32_t GlExprInterface::setArguments(GL::Program& program, const std::vector<int>& list,
                                           const std::string& prefix) const
{
    // The sum over the subtree; a node without children yields 0.
    std::int32_t count = 0;
    for (const GlExprInterface* child : children())
        count += child->setArguments(program, list, prefix);
    return count;
}

bool GlExprInterface::setMagFilter(MagFilter filter)
{
    bool changed = false;
    // The call stands left of || so that it runs for every child; the other way round, the first
    // change would short-circuit the rest.
    for (GlExprInterface* child : children())
        changed = child->setMagFilter(filter) || changed;
    return changed;
}

bool GlExprInterface::setWrap(Wrap wrap)
{
    bool changed = false;
    for (GlExprInterface* child : children())
        changed = child->setWrap(wrap) || changed;
    return changed;
}

ExprInterface* GlExprInterface::exprInterface()
{
    // Null when the node's dynamic type does not also derive from ExprInterface, so callers must
    // check.
    return dynamic_cast<ExprInterface*>(this);
}

const ExprInterface* GlExprInterface::exprInterface() const
{
    return dynamic_cast<const ExprInterface*>(this);
}

void GlExprInterface::nameIfAsked(bool assignNames) const
{
    if (assignNames)
        tagAndAssignNamesHelper(*this, std::string());
}

void tagAndAssignNamesHelper(const GlExprInterface& node, const std::string& prefix)
{
    // Map and counters live for one call only, so each naming run starts afresh and the name
    // addresses kept in the map are not used afterwards.
    TaggingMap map;
    TaggingCounters counters;
    node.tagAndAssignNames(map, counters, prefix);
}

bool assignLeafName(TaggingMap& map, TaggingCounters& counters, const TaggingIndex& key, std::type_index kind,
                    const std::string& stem, std::string& name)
{
    // A key met before shares the earlier leaf's name and leaves the counter alone; false tells
    // the caller that nothing new was named.
    if (auto it = map.find(key); it != map.end())
    {
        name = *static_cast<const std::string*>(it->second);
        return false;
    }
    int& counter = counters[kind];
    name = stem + std::to_string(counter);
    ++counter;
    // The map keeps the address of name, not a copy, so the string must stay in place until the
    // naming run ends.
    map.emplace(key, &name);
    return true;
}

std::string bindingName(const std::string& name, const std::string& taggedPrefix, const std::string& prefix)
{
    // With tagged prefix "a_" and prefix "b_", "a_u0" becomes "b_u0"; with no tagged prefix, "u0"
    // becomes "b_u0".
    if (!taggedPrefix.empty())
        return String::replaceAllCopy(name, taggedPrefix, prefix);
    return prefix + name;
}

std::string glslType(int channels)
{
    if (channels <= 1)
        return "float";
    return "vec" + std::to_string(channels > 4 ? 4 : channels);
}

char glslComponent(int c)
{
    static constexpr char letters[] = {'x', 'y', 'z', 'w'};
    return letters[c < 0 ? 0 : (c > 3 ? 3 : c)];
}

std::string glslChannel(const std::string& text, int channels, int c)
{
    // A scalar takes no component suffix, so c is ignored here.
    if (channels <= 1)
        return text;
    return "(" + text + ")." + glslComponent(c);
}

std::string assembleFragmentShader(const GlExprInterface& root, const std::string& prefix)
{
    tagAndAssignNamesHelper(root, prefix);
    const std::string value = root.evalString(false);
    std::string uniforms;
    std::string variables;
    root.getUniformDefinitionList(uniforms, {}, prefix);
    root.getVariableDefinitionList(variables, {}, prefix);
    const ExprInterface* iface = root.exprInterface();
    // A root that is no ExprInterface is treated as single-channel.
    const int channels = iface ? iface->imgDesc().channels() : 1;

    std::string out;
    if (channels <= 1)
        out = "vec4(float(" + value + "), 0.0, 0.0, 0.0)";
    else if (channels == 2)
        out = "vec4(vec2(" + value + "), 0.0, 0.0)";
    else if (channels == 3)
        out = "vec4(vec3(" + value + "), 0.0)";
    else
        out = "vec4(" + value + ")";

    // Uniforms must stand at global scope, while the variables go into main ahead of the fragColor
    // line whose expression may use them.
    std::string s = "#version 330 core\n"
                    "in vec3 texCoord;\n"
                    "out vec4 fragColor;\n";
    s += uniforms;
    s += "void main()\n{\n";
    s += variables;
    s += "    fragColor = " + out + ";\n}\n";
    return s;
}

} // namespace Ravelith::ImageMath::internal
