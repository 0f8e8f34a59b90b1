/*
 * Turns the formula text into a tree of expression nodes and evaluates that tree into a new image
 * set for the item. A change of the formula splits it at "=" into output field and equation; a run
 * then settles metadata and channel count, descends through parseString, parseParenthesis,
 * parseSum, parseProduct, parseUnary and parseElement, and stores the result last. The order of
 * that descent is the operator precedence: sums are split first and so bind weakest. Parts that
 * are split off go back to parseString, shorter than before, which ends the recursion.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/imagemath/BinaryOp.h>
#include <RavelithML/imagemath/ExprBase.h>
#include <RavelithML/imagemath/PolyWrapper.h>
#include <RavelithML/operations/OperationRegistration.h>
#include <RavelithML/operations/intensity/ImageMathOperation.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <Eigen/Core>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Ravelith::ML {

using namespace Ravelith::ImageMath;
using namespace Ravelith::ImageMath::internal;

/// The state of one run: it lives in the run, so that runs do not share anything but the configuration.
struct ImageMathOperation::Run
{
    explicit Run(DataItem& i) : item(i) {}

    DataItem& item;
    /// The selected image's descriptor of the first field met.
    std::optional<ImageDescriptor> reference;
    // All zero means that no matrix is known yet; parseField relies on this to recognise the first
    // field. With meta_data_from the matrix is filled in before parsing and stays as it is.
    Eigen::Matrix4d metadata = Eigen::Matrix4d::Zero();
    // Set by the first field and cleared by a later one with another matrix; it decides about the
    // output matrix only when meta_data_from is empty.
    bool sharedMatrix = false;
    // The channel count numbers are broadcast to, so it must be known before parseElement meets
    // one.
    int channels = -1;
    /// Parentheses open around the part being parsed.
    int parentheses = 0;
    /// The image sets the tree reads, kept until the output is stored (it may replace one of them).
    std::vector<std::shared_ptr<SharedImageSet>> inputs;
};

namespace {

bool isOperatorOrParenthesis(char c)
{
    return c == '+' || c == '-' || c == '*' || c == '/' || c == '(' || c == ')';
}

bool isDelimiter(char c)
{
    return isOperatorOrParenthesis(c) || c == ' ';
}

// Digits may stand on either side of the one optional dot: "1", "1." and ".5" pass, "." and
// "1.2.3" do not.
bool isDecimalMantissa(const std::string& m)
{
    int digits = 0, dots = 0;
    for (char c : m)
    {
        // The cast is needed because isdigit is undefined for the negative values a plain char can
        // take, as with non-ASCII letters in a field name.
        if (std::isdigit(static_cast<unsigned char>(c)))
            ++digits;
        else if (c == '.')
            ++dots;
        else
            return false;
    }
    return digits > 0 && dots <= 1;
}

bool isHexMantissa(const std::string& m)
{
    if (m.size() < 3 || m[0] != '0' || (m[1] != 'x' && m[1] != 'X'))
        return false;
    int digits = 0, dots = 0;
    for (std::size_t i = 2; i < m.size(); ++i)
    {
        if (std::isxdigit(static_cast<unsigned char>(m[i])))
            ++digits;
        else if (m[i] == '.')
            ++dots;
        else
            return false;
    }
    return digits > 0 && dots <= 1;
}

/// True when the sign at k belongs to the exponent of a number ("1e-3", "2.5E+4", "0x1p-2"), so that it
/// neither ends a term nor a token.
bool isExponentSign(const std::string& s, std::size_t k)
{
    // A sign inside a number has at least one mantissa character and the exponent letter before it
    // and a digit after it.
    if (k < 2 || k + 1 >= s.size() || (s[k] != '+' && s[k] != '-'))
        return false;
    const char e = s[k - 1];
    const bool decimal = e == 'e' || e == 'E';
    const bool hex = e == 'p' || e == 'P';
    if ((!decimal && !hex) || !std::isdigit(static_cast<unsigned char>(s[k + 1])))
        return false;
    // Walks back to the start of the token to judge what precedes the letter. In "1e-3" the
    // mantissa is "1", so the sign belongs to the number; in "t1e-3" it is "t1", so 3 is
    // subtracted from the field "t1e". In "0x1e-3" the e is a hex digit: "0x1" is no decimal
    // mantissa, and the sign is a minus again.
    std::size_t b = k - 1;
    while (b > 0 && !isDelimiter(s[b - 1]))
        --b;
    const std::string mantissa = s.substr(b, k - 1 - b);
    return decimal ? isDecimalMantissa(mantissa) : isHexMantissa(mantissa);
}

/// The value of a text that is a number as a whole, as the C single-precision conversion reads it; none
/// when it is not one. A value single precision cannot hold throws std::out_of_range.
std::optional<float> readNumber(const std::string& s)
{
    // std::stof skips leading white space, so such a text has to be turned away here to count as
    // not a number.
    if (s.empty() || std::isspace(static_cast<unsigned char>(s.front())))
        return std::nullopt;
    std::size_t used = 0;
    float value = 0.f;
    try
    {
        value = std::stof(s, &used);
    }
    catch (const std::invalid_argument&)
    {
        return std::nullopt;
    }
    // std::stof stops at the first character it cannot use: for "2x" it reads one of two
    // characters, and the text is no number as a whole.
    if (used != s.size())
        return std::nullopt;
    return value;
}

/// Calls at(i) for every character of s that lies outside all parentheses (the parentheses themselves
/// excluded), left to right.
template <typename F>
void forEachTopLevel(const std::string& s, F at)
{
    // For "(a+b)*c" the callback gets the positions 5 and 6, the "*" and the "c"; the "+" at depth
    // 1 is passed over.
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')')
            --depth;
        else if (depth == 0)
            at(i);
    }
}

// Null when the element's content is something other than an image set; the callers test for that
// and for an empty set before they use an image.
std::shared_ptr<SharedImageSet> imagesOf(const DataElement& element)
{
    return std::dynamic_pointer_cast<SharedImageSet>(element.content());
}

std::string sizeText(const ImageDescriptor& d)
{
    return std::to_string(d.width()) + ", " + std::to_string(d.height()) + ", " + std::to_string(d.slices());
}

} // namespace

ImageMathOperation::ImageMathOperation(std::string formula, std::string metaDataFrom)
    : Operation("ImageMathOperation", Everything)
    , p_formula("formula", std::string(), this, ParamRequired::Yes)
    , p_metaDataFrom("meta_data_from", std::string(), this, ParamRequired::Yes)
{
    // The handlers are connected before the two assignments below, so that the constructor's
    // arguments are treated like later changes. A malformed formula therefore throws out of the
    // constructor too.
    p_metaDataFrom.signalChanged.connect([this] {
        if (p_metaDataFrom.value().empty())
            Log::write(Log::Warning, "",
                       "meta_data_from not specified, the output won't have a matrix or spacing information.");
    });
    p_formula.signalChanged.connect([this] { parseOutputFieldAndEquation(); });
    p_formula = formula;
    p_metaDataFrom = metaDataFrom;
}

ImageMathOperation::~ImageMathOperation() = default;

void ImageMathOperation::parseOutputFieldAndEquation()
{
    // Both are cleared first, so that after a refused formula no part of the previous one is left
    // and process refuses to run.
    m_outputField.clear();
    m_equation.clear();
    std::string formula = p_formula.value();
    if (formula.find(' ') != std::string::npos)
        Log::write(Log::Warning, "",
                   "ImageMathOperation does not support data item fields with white spaces for variables.");
    std::erase_if(formula,
                  [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; });
    // A blank formula is no error at this point; the empty equation is reported when process is
    // called.
    if (formula.empty())
        return;
    const std::vector<std::string> parts = String::split(formula, "=");
    if (parts.size() != 2)
        throwOperationError("Formula must contain exactly one '=' character");
    m_outputField = parts[0];
    m_equation = parts[1];
}

void ImageMathOperation::process(DataItem& item)
{
    Run run(item);
    if (m_equation.empty())
        throwOperationError("No '=' sign found in the formula, specify which field should the resulting image be "
                            "added to on the left hand side of the equation.");
    if (m_equation.find('=') != std::string::npos)
        throwOperationError("At least 2 '=' signs found in the formula, please double check.");

    const std::string& metaDataFrom = p_metaDataFrom.value();
    if (!metaDataFrom.empty())
    {
        const DataElement* element = item.get(metaDataFrom);
        if (!element)
            throwOperationError("Item does not contain element: " + metaDataFrom + ". Can't retrieve metadata.");
        std::shared_ptr<SharedImageSet> images = imagesOf(*element);
        if (!images || images->empty())
            throwOperationError("Element " + metaDataFrom + " holds no image. Can't retrieve metadata.");
        // Taken before parsing, because number nodes need the channel count when they are built
        // and fields are compared with this matrix.
        run.metadata = images->matrix();
        run.channels = images->get(-1)->descriptor().channels();
    }
    else
        parseNChannels(run);

    Node expression = parseString(m_equation, run);
    // An equation of numbers alone, such as "y=2*3", gets this far only with meta_data_from;
    // without it parseNChannels has already thrown.
    if (expression->exprType() == 0)
        throwOperationError("The equation " + m_equation +
                            " contains no image field, so there is no image to compute. Use at least one field of "
                            "the item in the equation.");

    // The result goes into a set of its own, so "t1=t1*2" can read t1 during the whole evaluation;
    // the old field is replaced only at the end.
    std::unique_ptr<SharedImageSet> output;
    try
    {
        output = ImageMath::internal::emptyImage(*expression, expression->exprInterface(), false);
        const RuntimeSetDst destination(*output, false, MagFilter::Nearest, Wrap::ClampToEdge, {0.f, 0.f, 0.f, 0.f});
        expression->eval(destination);
    }
    catch (const ExprError& e)
    {
        // Errors of the expression code are passed on as errors of this operation, like those of
        // the parser.
        throwOperationError(e.what());
    }
    output->setName(m_outputField);
    // When the fields disagree about the matrix and meta_data_from names none, the output's matrix
    // is not set here.
    if (!metaDataFrom.empty() || run.sharedMatrix)
        output->setMatrix(run.metadata);
    item.set(m_outputField, std::shared_ptr<SharedImageSet>(std::move(output)));
}

void ImageMathOperation::parseNChannels(Run& run) const
{
    const std::string& s = m_equation;
    std::vector<std::string> tokens;
    std::string token;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        // An exponent sign does not end the token: "1e-3*t1" gives "1e-3" and "t1", not "1e", "3"
        // and "t1".
        if (isDelimiter(s[i]) && !isExponentSign(s, i))
        {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        }
        else
            token += s[i];
    }
    if (!token.empty())
        tokens.push_back(token);

    // The first token that is not a number decides: it must be a field with an image, otherwise
    // the run fails here rather than trying the next token.
    for (const std::string& t : tokens)
    {
        try
        {
            if (readNumber(t))
                continue;
        }
        catch (const std::out_of_range&)
        {
            // a number out of range counts as not a number
        }
        const DataElement* element = run.item.get(t);
        if (!element)
            throwOperationError("Item does not contain element: " + t +
                                ". Can't determine number of channels. Please specify meta_data_from.");
        std::shared_ptr<SharedImageSet> images = imagesOf(*element);
        if (!images || images->empty())
            throwOperationError("Element " + t + " holds no image and cannot be used in a formula.");
        run.channels = images->get(-1)->descriptor().channels();
        return;
    }
    throwOperationError("Can't determine number of channels. Please specify meta_data_from.");
}

ImageMathOperation::Node ImageMathOperation::parseString(std::string s, Run& run) const
{
    if (s.empty())
        throwOperationError("Empty sub-equation. Double check formula: " + p_formula.value());
    return parseParenthesis(std::move(s), run);
}

ImageMathOperation::Node ImageMathOperation::parseParenthesis(std::string s, Run& run) const
{
    // Matching outer characters are not enough. In "(a)*(b)" the first parenthesis closes at
    // position 2, so the text is a product and must not be stripped; "(a*(b))" reaches its end
    // with the first one still open.
    bool enclosed = s.size() >= 2 && s.front() == '(' && s.back() == ')';
    int depth = 1;
    for (std::size_t i = 1; enclosed && i + 1 < s.size(); ++i)
    {
        if (s[i] == '(')
            ++depth;
        else if (s[i] == ')' && --depth == 0)
            enclosed = false; // the first parenthesis closes before the end
    }
    if (!enclosed)
        return parseSum(std::move(s), run);
    // A parenthesis only groups: it adds no node, but its parsing recurses, so it counts as a level.
    if (run.parentheses >= maxNesting)
        throwTooDeep();
    // Counts only what is open at the moment, so groups side by side do not add up. An exception
    // skips the decrement, which does no harm because the Run ends with it.
    ++run.parentheses;
    Node inner = parseString(s.substr(1, s.size() - 2), run);
    --run.parentheses;
    return inner;
}

ImageMathOperation::Node ImageMathOperation::parseSum(std::string s, Run& run) const
{
    std::vector<std::string> terms;
    // A leading "+" is dropped once there is something to split: "+a-b" gives the terms "a" and
    // "-b".
    std::size_t start = !s.empty() && s[0] == '+' ? 1 : 0;
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (depth == 0 && i > 0 && (c == '+' || c == '-') && !isExponentSign(s, i))
        {
            terms.push_back(s.substr(start, i - start));
            // A "-" stays with its term and a "+" does not: "a+b-c" becomes "a", "b" and "-c". The
            // terms can then simply be added, and parseUnary deals with the sign.
            start = c == '-' ? i : i + 1;
        }
    }
    if (terms.empty())
        return parseProduct(std::move(s), run);
    terms.push_back(s.substr(start));
    Node sum = parseString(terms[0], run);
    // Adding from the left makes the tree one level deeper per term, which is why each step is
    // checked against the limit.
    for (std::size_t k = 1; k < terms.size(); ++k)
        sum = bounded(sum + parseString(terms[k], run));
    return sum;
}

ImageMathOperation::Node ImageMathOperation::parseProduct(std::string s, Run& run) const
{
    Node result;
    char pending = 0;
    std::size_t start = 0;
    // Joins the next factor to the product so far with the operator that stood before it. An empty
    // factor, as between the operators of "a**b", is refused by parseString.
    auto combine = [&](const std::string& factor) {
        Node f = parseString(factor, run);
        if (!result)
            result = f;
        else if (pending == '*')
            result = bounded(result * f);
        else
            result = bounded(result / f);
    };
    forEachTopLevel(s, [&](std::size_t i) {
        const char c = s[i];
        if (c != '*' && c != '/')
            return;
        if (i == 0)
            throwOperationError("Invalide part of the formula: " + s + " Do not start equation with * or /.");
        // The factor must be combined before pending takes the new operator. In "a/b*c" the "*"
        // first completes a/b with the pending "/", and only then waits for c, which gives
        // (a/b)*c.
        combine(s.substr(start, i - start));
        pending = c;
        start = i + 1;
    });
    // No operator was found outside parentheses, so the text is a single factor.
    if (!pending)
        return parseUnary(std::move(s), run);
    combine(s.substr(start));
    return result;
}

ImageMathOperation::Node ImageMathOperation::parseUnary(std::string s, Run& run) const
{
    // Products are already split here, so the sign covers one factor: "-a*b" is (-a)*b. A negative
    // number becomes a negation of the positive one.
    if (!s.empty() && s[0] == '-')
        return bounded(parseString(s.substr(1), run)->unaryMinus());
    return parseElement(std::move(s), run);
}

ImageMathOperation::Node ImageMathOperation::parseElement(std::string s, Run& run) const
{
    // The item is asked first, so a field whose name reads as a number, such as "2", wins over
    // that number.
    if (run.item.get(s))
        return parseField(s, run);
    std::optional<float> value;
    try
    {
        value = readNumber(s);
    }
    catch (const std::out_of_range&)
    {
        // For example "1e50": the largest finite single-precision value is about 3.4e38.
        throwOperationError("The number " + s + " cannot be represented in single precision.");
    }
    if (!value)
        throwOperationError("Item does not contain element: " + s + ", nor can " + s +
                            " be converted to a scalar value.\nIncorrect equation specified. Make sure to only use "
                            "variables without a white space in their data item field name and not to forget the "
                            "multiplicative symbol '*', i.e. 'y=ax+b' should be written 'y=a*x+b'.");
    return std::make_shared<PolyWrapper<FloatBroadcast>>(FloatBroadcast(Scalar<float>(*value), run.channels));
}

ImageMathOperation::Node ImageMathOperation::bounded(std::unique_ptr<ExprBase> node) const
{
    // Checked after every new operation, so the tree never grows more than one level past the
    // limit before the run is given up.
    if (node->depth() > maxNesting)
        throwTooDeep();
    return Node(std::move(node));
}

void ImageMathOperation::throwTooDeep() const
{
    throwOperationError("Formula too deeply nested: more than " + std::to_string(maxNesting) +
                        " levels of parentheses or operations (every further term of a sum or factor of a product "
                        "adds one). Split it into several ImageMath operations.");
}

ImageMathOperation::Node ImageMathOperation::parseField(const std::string& name, Run& run) const
{
    std::shared_ptr<SharedImageSet> images = imagesOf(*run.item.get(name));
    if (!images || images->empty())
        throwOperationError("Element " + name + " holds no image and cannot be used in a formula.");
    const SharedImage& selected = *images->get(-1);
    const ImageDescriptor& d = selected.descriptor();
    // The first field met sets the size and channel count that the later ones are held to.
    if (!run.reference)
        run.reference = d;
    else
    {
        const ImageDescriptor& r = *run.reference;
        if (d.width() != r.width() || d.height() != r.height() || d.slices() != r.slices())
            throwOperationError("All variables need to have the same size. Got at least one image with size: (" +
                                sizeText(r) + "), and at least one image with size: (" + sizeText(d) + ").");
        if (d.channels() != r.channels())
            throwOperationError("All variables need to have the same number of channels. Got at least one image with " +
                                std::to_string(r.channels()) + " channels and at least one image with " +
                                std::to_string(d.channels()) + " channels.");
    }

    const Eigen::Matrix4d matrix = images->matrix();
    if (!p_metaDataFrom.value().empty())
    {
        // With meta_data_from a differing matrix only causes a warning; the output keeps the
        // matrix of the named element.
        if (matrix != run.metadata)
            Log::write(Log::Warning, "", "Non-matching matrices between variables.");
    }
    else if (run.metadata.isZero(0.0))
    {
        run.metadata = matrix;
        run.sharedMatrix = true;
    }
    else if (matrix != run.metadata)
        run.sharedMatrix = false;

    if (selected.deformation())
        warnOperationUnexpectedBehaviour("Image " + name + "has a deformation attached. Deformations will be ignored.");
    prepareInputForDevice(*images);
    run.inputs.push_back(images);
    return std::make_shared<PolyWrapper<FloatSetLeaf>>(FloatSetLeaf(*images, false, MagFilter::Nearest,
                                                                    Wrap::ClampToEdge, {0.f, 0.f, 0.f, 0.f}));
}

} // namespace Ravelith::ML

RAVELITH_REGISTER_OPERATION(ImageMathOperation);
