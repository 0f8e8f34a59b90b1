#pragma once

#include <Ravelith/Image/ExprInterface.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Ravelith::GL {
class Program;
}

namespace Ravelith::ImageMath::internal {

/// Key of the tagging map: an address and an optional type. Leaves that register the same key share one
/// GLSL name (the first one registered).
struct TaggingIndex
{
    const void* address = nullptr;
    std::optional<std::type_index> type;

    bool operator==(const TaggingIndex& other) const { return address == other.address && type == other.type; }
};

} // namespace Ravelith::ImageMath::internal

template <>
struct std::hash<Ravelith::ImageMath::internal::TaggingIndex>
{
    std::size_t operator()(const Ravelith::ImageMath::internal::TaggingIndex& key) const noexcept
    {
        const std::size_t a = std::hash<const void*>{}(key.address);
        if (!key.type)
            return a;
        const std::size_t t = key.type->hash_code();
        return t ^ (a + 0x9e3779b97f4a7c15ull + (t << 6) + (t >> 2));
    }
};

namespace Ravelith::ImageMath::internal {

/// The tagging map of one naming pass: key to the GLSL name (a std::string) of the leaf that registered it.
using TaggingMap = std::unordered_map<TaggingIndex, const void*>;
/// Per leaf class, the number of names given so far in one naming pass.
using TaggingCounters = std::unordered_map<std::type_index, int>;

/// The GPU face of every expression node: its GLSL text, the names of its leaves, the declarations and the
/// binding of their uniforms, and its children.
///
/// Order of use: name the tree (evalString(true) on the root, or tagAndAssignNamesHelper), take the text
/// (evalString(false)), append the declarations, then, once the program is built, bind the arguments. Text,
/// declarations and binding must come from the same naming pass. Naming is const because it changes only
/// the GPU fields of the leaves.
class GlExprInterface
{
public:
    virtual ~GlExprInterface() = default;

    /// The node's GLSL expression for one pixel; with assignNames the tree below is named first (empty prefix).
    virtual std::string evalString(bool assignNames) const = 0;
    /// Names the leaves below this node. The default forwards to the children in order.
    virtual void tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const;
    /// Appends the uniform declarations the text needs. The default forwards to the children in order.
    virtual void getUniformDefinitionList(std::string& out, const std::vector<int>& list,
                                          const std::string& prefix) const;
    /// Appends the local variable definitions (statements at the start of main). The default forwards.
    virtual void getVariableDefinitionList(std::string& out, const std::vector<int>& list,
                                           const std::string& prefix) const;
    /// Binds the uniforms and textures in the program under the prefix; the number of arguments bound. The
    /// default forwards to the children and sums their counts.
    virtual std::int32_t setArguments(GL::Program& program, const std::vector<int>& list,
                                      const std::string& prefix) const;

    /// The faces of the node's operands, in operand order (empty for leaves).
    virtual std::vector<GlExprInterface*> children() = 0;
    virtual std::vector<const GlExprInterface*> children() const = 0;

    /// Sets the filter of every image leaf below this node; true when any value changed.
    virtual bool setMagFilter(MagFilter filter);
    /// Sets the wrap mode of every image leaf below this node; true when any value changed.
    virtual bool setWrap(Wrap wrap);

    /// True for image leaves whose element type is only known at run time.
    virtual bool isRuntimeTypedImage() const { return false; }

    /// The descriptor face of the same node.
    ExprInterface* exprInterface();
    const ExprInterface* exprInterface() const;

protected:
    /// Names the tree below this node with an empty prefix when asked to (the first step of evalString).
    void nameIfAsked(bool assignNames) const;
};

/// Names every leaf below the node in one pass with a fresh tagging map and fresh counters.
void tagAndAssignNamesHelper(const GlExprInterface& node, const std::string& prefix);

/// Names a leaf once per key. A key seen before gives the name recorded for it and false; a new key gets `stem`
/// followed by the next number of the counter `kind`, is recorded with a pointer to `name` (which must outlive
/// the map) and gives true: the leaf owns what its name declares.
bool assignLeafName(TaggingMap& map, TaggingCounters& counters, const TaggingIndex& key, std::type_index kind,
                    const std::string& stem, std::string& name);

/// The binding name of a leaf named `name` under the naming prefix `taggedPrefix`: the naming prefix
/// swapped for the binding prefix, or the binding prefix in front when the leaf was named without one.
std::string bindingName(const std::string& name, const std::string& taggedPrefix, const std::string& prefix);

// GLSL helpers of the faces.
/// "float" for one channel, "vec2" to "vec4" for two to four (more channels have no GLSL type: "vec4").
std::string glslType(int channels);
/// The text of channel c of a value of the given channel count ("(t).y"; the text itself for one channel).
std::string glslChannel(const std::string& text, int channels, int c);
/// Swizzle letters of channels 0 to 3 ("x", "y", "z", "w").
char glslComponent(int c);

/// A complete fragment shader computing the tree for one pixel: the tree is named under the prefix, its
/// uniforms and variables are declared, and the value, widened to four channels, is written to the output.
/// Image leaves sample at the input texCoord.
std::string assembleFragmentShader(const GlExprInterface& root, const std::string& prefix = {});

} // namespace Ravelith::ImageMath::internal
