/*
 * Runs formulas of the form "out=expression" on small data items and compares the output field
 * with values worked out in C++. Most tests follow one path: build fields, construct the operation
 * from the formula, process the item, then read the float result back by field name. Construction
 * already rejects some formulas, while errors that depend on the fields appear in process, so the
 * error helper covers both steps. Further tests cover the nesting limit on a small thread stack,
 * the matrix of the result and its warnings, creation through the factory, and one operation
 * shared by two threads.
 */
#include <RavelithML/data/DataItem.h>
#include <RavelithML/imagemath/BinaryOp.h>
#include <RavelithML/imagemath/PolyWrapper.h>
#include <RavelithML/operations/OperationBuilder.h>
#include <RavelithML/operations/intensity/ImageMathOperation.h>
#include <RavelithML/registration/Families.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

using namespace Ravelith;
using namespace Ravelith::ML;

namespace {

/// A two-pixel field of element type T holding the values.
template <typename T = float>
std::shared_ptr<SharedImageSet> field(std::vector<double> values, int channels = 1, int width = 2, int height = 1)
{
    const int pixels = width * height;
    auto img = std::make_shared<SharedImage>(ImageDescriptor(PixelType(Utils::pixelTypeId<T>()), width, height, 1,
                                                             channels));
    auto* t = TypedImage<T>::cast(img->mem());
    // The values repeat when there are fewer than elements, so {1} fills a whole 64 x 64 image and
    // {10, 20} with two channels gives both pixels (10, 20). The list must not be empty, as the
    // index is taken modulo its size.
    for (int i = 0; i < pixels * channels; ++i)
        static_cast<T*>(t->data())[i] = static_cast<T>(values[static_cast<size_t>(i) % values.size()]);
    // The pixels were written through a raw pointer, so the shared image has to be told that its
    // main memory copy changed.
    img->setDirtyMem();
    return std::make_shared<SharedImageSet>(img);
}

/// An item with the fields a = (6, 9), b = (2, 3), c = (1, -4).
DataItem abc()
{
    DataItem item;
    item.set("a", field({6, 9}));
    item.set("b", field({2, 3}));
    item.set("c", field({1, -4}));
    return item;
}

// Gives null both when the field is missing and when its content is not an image set.
std::shared_ptr<SharedImageSet> images(const DataItem& item, const std::string& name)
{
    const DataElement* e = item.get(name);
    return e ? std::dynamic_pointer_cast<SharedImageSet>(e->content()) : nullptr;
}

// Expects the field to exist and to hold float pixels, as neither is checked. The index i counts
// elements with the channels interleaved: in a two-channel image, 3 is the second channel of the
// second pixel.
float value(const DataItem& item, const std::string& name, int i, int frame = 0)
{
    auto set = images(item, name);
    return static_cast<const float*>(set->mem(frame)->data())[i];
}

/// The message of the operation error that running the formula raises, or "" when there is none.
std::string errorOf(const std::string& formula, DataItem& item, const std::string& metaDataFrom = {})
{
    try
    {
        // Construction sits inside the try block because a formula with two '=' signs is already
        // refused there. Exceptions of other types are not caught and fail the test.
        ImageMathOperation op(formula, metaDataFrom);
        op.process(item);
    }
    catch (const OperationException& e)
    {
        return e.what();
    }
    return {};
}

const std::string kImageMathPrefix = "[ML.ImageMathOperation] ";

// A count of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

/// Runs f on a thread with a stack of 1 MB, an eighth of a default thread stack.
void onSmallStack(std::function<void()> f)
{
    // std::thread offers no way to choose the stack size, hence the direct use of pthreads.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so f travels through the void pointer. It is passed by address, which is valid because the
    // join below comes before f goes out of scope. An ASSERT that fails inside f ends only f, not
    // the calling test.
    auto run = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

} // namespace

TEST(ImageMathOperation, PrecedenceAndGrouping)
{
    struct Case
    {
        const char* equation;
        std::function<double(double, double, double)> expected;
    };
    // The last two cases are about reading numbers: the sign in 1e-1 belongs to the exponent and
    // is no subtraction, and the hexadecimal 0x1p3 is 1 * 2^3 = 8.
    const Case cases[] = {
        {"a*b+c", [](double a, double b, double c) { return a * b + c; }},
        {"a/b/c", [](double a, double b, double c) { return a / b / c; }},
        {"a/b*c", [](double a, double b, double c) { return a / b * c; }},
        {"a-b-c", [](double a, double b, double c) { return a - b - c; }},
        {"-a*b", [](double a, double b, double) { return -a * b; }},
        {"a-(b-c)", [](double a, double b, double c) { return a - (b - c); }},
        {"a*(-b)", [](double a, double b, double) { return a * -b; }},
        {"(a+b)", [](double a, double b, double) { return a + b; }},
        {"((a+b))*c", [](double a, double b, double c) { return (a + b) * c; }},
        {"(a)+(b)/c", [](double a, double b, double c) { return a + b / c; }},
        {"+a-2*b", [](double a, double b, double) { return a - 2 * b; }},
        {"a*1e-1+2.5E1", [](double a, double, double) { return a * 0.1f + 25; }},
        {"c*0x1p3", [](double, double, double c) { return c * 8; }},
    };
    // The second pixel tells the groupings apart. For a/b/c the first gives 3 either way because c
    // is 1, but the second gives 9/3/-4 = -0.75 from the left and 9/(3/-4) = -12 from the right.
    const double a[2] = {6, 9}, b[2] = {2, 3}, c[2] = {1, -4};
    for (const Case& k : cases)
    {
        DataItem item = abc();
        ImageMathOperation op(std::string("out=") + k.equation);
        op.process(item);
        for (int i = 0; i < 2; ++i)
            EXPECT_FLOAT_EQ(value(item, "out", i), float(k.expected(a[i], b[i], c[i]))) << k.equation << " " << i;
    }
}

TEST(ImageMathOperation, NumbersTakeTheChannelsOfMultiChannelFields)
{
    // A number first, alone or before a parenthesis, must not decide the size of the result.
    struct Case
    {
        const char* equation;
        std::function<double(double)> expected;
    };
    const Case cases[] = {
        {"2*m", [](double m) { return 2 * m; }},       {"1-m", [](double m) { return 1 - m; }},
        {"0.5*(m+m)", [](double m) { return m; }},     {"(3)*m/2", [](double m) { return 1.5 * m; }},
        {"m*2+1", [](double m) { return 2 * m + 1; }}, {"-4/m", [](double m) { return -4 / m; }},
    };
    const std::vector<double> m = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // With an empty name the operation has to find size and channels from the fields in the
    // formula; with "m" they come from the named field. Both must give the same result.
    for (const char* metaDataFrom : {"", "m"})
        for (const Case& k : cases)
        {
            DataItem item;
            item.set("m", field(m, 3, 2, 2));
            ImageMathOperation op(std::string("out=") + k.equation, metaDataFrom);
            ASSERT_NO_THROW(op.process(item)) << k.equation;
            const ImageDescriptor d = images(item, "out")->get(0)->descriptor();
            EXPECT_EQ(d.dimensions(), Eigen::Vector3i(2, 2, 1)) << k.equation;
            EXPECT_EQ(d.channels(), 3) << k.equation;
            // All 12 elements are compared (2 x 2 pixels with 3 channels), so a number applied to
            // the first channel alone would be noticed.
            for (int i = 0; i < 12; ++i)
                EXPECT_FLOAT_EQ(value(item, "out", i), float(k.expected(m[i]))) << k.equation << " " << i;
        }
}

TEST(ImageMathOperation, FormulaErrors)
{
    try
    {
        // The constructor itself must throw here; process is never called.
        ImageMathOperation op("a=b=c");
        ADD_FAILURE() << "accepted";
    }
    catch (const OperationException& e)
    {
        EXPECT_EQ(std::string(e.what()), kImageMathPrefix + "Formula must contain exactly one '=' character");
    }
    // The builder reports a bad configuration by returning null instead of throwing. The
    // meta_data_from parameter is set, though empty, so that the formula is the only reason for
    // the refusal.
    Properties bad;
    bad.setParam("formula", std::string("a=b=c"));
    bad.setParam("meta_data_from", std::string());
    EXPECT_EQ(makeUniqueOperation<ImageMathOperation>(bad), nullptr);
    // Here the formula is valid but meta_data_from is absent. An empty string is accepted
    // elsewhere, a missing parameter is not.
    Properties missing;
    missing.setParam("formula", std::string("o=a"));
    EXPECT_EQ(makeUniqueOperation<ImageMathOperation>(missing), nullptr);

    struct Case
    {
        const char* formula;
        const char* metaDataFrom;
        std::string error;
    };
    // Two operators in a row are refused even where the second could be a sign; the accepted
    // spelling is a*(-b), as in the precedence test. An unknown name such as ax gives different
    // errors: without meta_data_from the search for the channel count fails first, with it the
    // name is tried as a field and then as a number.
    const Case cases[] = {
        {"", "",
         "No '=' sign found in the formula, specify which field should the resulting image be added to on the "
         "left hand side of the equation."},
        {"out = a+-b", "", "Empty sub-equation. Double check formula: out = a+-b"},
        {"out=a--b", "", "Empty sub-equation. Double check formula: out=a--b"},
        {"out=a*-b", "", "Empty sub-equation. Double check formula: out=a*-b"},
        {"out=*a", "", "Invalide part of the formula: *a Do not start equation with * or /."},
        {"out=2+3", "", "Can't determine number of channels. Please specify meta_data_from."},
        {"out=1e-3", "", "Can't determine number of channels. Please specify meta_data_from."},
        {"out=x+2", "",
         "Item does not contain element: x. Can't determine number of channels. Please specify "
         "meta_data_from."},
        {"out=ax+b", "",
         "Item does not contain element: ax. Can't determine number of channels. Please specify "
         "meta_data_from."},
        {"out=a", "q", "Item does not contain element: q. Can't retrieve metadata."},
        {"out=ax+b", "a",
         "Item does not contain element: ax, nor can ax be converted to a scalar value.\nIncorrect "
         "equation specified. Make sure to only use variables without a white space in their data "
         "item field name and not to forget the multiplicative symbol '*', i.e. 'y=ax+b' should be "
         "written 'y=a*x+b'."},
        // Numbers are read whole: "2x" is neither a field nor a number.
        {"out=a*2x", "a", "Item does not contain element: 2x, nor can 2x be converted to a scalar value."},
        {"out=a*2x", "", "Item does not contain element: 2x, nor can 2x be converted to a scalar value."},
        // Numbers single precision cannot hold, large or tiny.
        {"out=1e40*a", "a", "The number 1e40 cannot be represented in single precision."},
        {"out=a/1e-50", "", "The number 1e-50 cannot be represented in single precision."},
        // Constants only: there is no image to compute.
        {"out=5", "a", "The equation 5 contains no image field"},
    };
    for (const Case& k : cases)
    {
        DataItem item = abc();
        const std::string error = errorOf(k.formula, item, k.metaDataFrom);
        // rfind with position 0 can only match at the start, so this is a "starts with" test: the
        // message may go on after the expected text, but an empty one fails.
        EXPECT_EQ(error.rfind(kImageMathPrefix + k.error, 0), 0u) << k.formula << "\n" << error;
        // A formula that fails must not leave a partial result in the item.
        EXPECT_FALSE(item.contains("out"));
    }
}

TEST(ImageMathOperation, FormulasNestAtMostMaxNestingLevels)
{
    const int n = ImageMathOperation::maxNesting;
    const std::string tooDeep = kImageMathPrefix + "Formula too deeply nested: more than " + std::to_string(n) +
                                " levels of parentheses or operations (every further term of a sum or factor of a "
                                "product adds one). Split it into several ImageMath operations.";
    // a = (1, -1)
    const float odd = n % 2 ? -1.f : 1.f; // (-1)^n
    struct Case
    {
        std::string equation;
        float first, second;
    };
    // Each formula sits at the limit and must still be computed. With n = 3 the first is a+a+a+a,
    // giving 4 and -4, and the third is a*(a*(a*(a))), giving 1 and (-1)^4 = 1, which is -odd. The
    // last has n parentheses around n - 1 subtractions, so the two counts are not simply added up;
    // its value is 1 - (n - 1) = 2 - n for a = 1.
    const Case accepted[] = {
        {"a" + repeat("+a", n), float(n + 1), -float(n + 1)},
        {repeat("(", n) + "a" + repeat(")", n), 1, -1},
        {repeat("a*(", n) + "a" + repeat(")", n), 1, -odd},
        {repeat("-(", n) + "a" + repeat(")", n), odd, -odd},
        {repeat("(", n) + "a" + repeat("-a", n - 1) + repeat(")", n), float(2 - n), float(n - 2)},
    };
    // Most of these go one level over the limit, for each way of nesting. The two with 2000 levels
    // check that the refusal itself does not need a deep stack.
    const std::string refused[] = {
        "a" + repeat("+a", n + 1),
        "a" + repeat("+a", 2000),
        repeat("a*", n + 1) + "a",
        repeat("(", n + 1) + "a" + repeat(")", n + 1),
        repeat("(", 2000) + "a" + repeat(")", 2000),
        repeat("a/(", n + 1) + "a" + repeat(")", n + 1),
        repeat("-(", n + 1) + "a" + repeat(")", n + 1),
    };
    // Parsing, copying, per-image conversion, evaluation and destruction all fit a small stack.
    onSmallStack([&] {
        for (const Case& k : accepted)
        {
            DataItem item;
            item.set("a", field({1, -1}));
            ImageMathOperation op("o=" + k.equation);
            ASSERT_NO_THROW(op.process(item)) << k.equation.substr(0, 20);
            // Exact comparison is fine here, since the results are small whole numbers that float
            // holds without rounding.
            EXPECT_EQ(value(item, "o", 0), k.first) << k.equation.substr(0, 20);
            EXPECT_EQ(value(item, "o", 1), k.second) << k.equation.substr(0, 20);
        }
        for (const std::string& equation : refused)
        {
            DataItem item;
            item.set("a", field({1, -1}));
            EXPECT_EQ(errorOf("o=" + equation, item), tooDeep) << equation.substr(0, 20);
            EXPECT_FALSE(item.contains("o"));
        }
    });
}

TEST(ImageMathOperation, TreesAsDeepAsFormulasMayBeFitASmallStack)
{
    // What the operation does not do itself: substitution and GLSL text, over trees as deep as a formula may
    // make them, leaning either way.
    using namespace Ravelith::ImageMath;
    using namespace Ravelith::ImageMath::internal;
    using Node = std::shared_ptr<ExprBase>;
    auto set = field({1, -1});
    onSmallStack([&] {
        // Both trees start from the same leaf node, and the node for the number 2 is shared by
        // every level.
        Node left = std::make_shared<PolyWrapper<FloatSetLeaf>>(FloatSetLeaf(*set));
        Node right = left;
        const Node two = std::make_shared<PolyWrapper<FloatBroadcast>>(FloatBroadcast(Scalar<float>(2), 1));
        for (int k = 0; k < ImageMathOperation::maxNesting; ++k)
        {
            // Each round adds one level, on the left side for the sum and on the right side for
            // the product. After two rounds they are (a + 2) + 2 and 2 * (2 * a), so recursion
            // into either operand is driven to the full depth.
            left = Node(left + two);
            right = Node(two * right);
        }
        for (const Node& root : {left, right})
        {
            // Without this check the tests below could pass on trees shallower than the deepest
            // formula allowed.
            ASSERT_EQ(root->depth(), ImageMathOperation::maxNesting);
            SharedImage image(ImageDescriptor(PixelTypes::FLOAT, 2, 1, 1, 1));
            // A single image does not stand in for the set leaf of this tree, so the substitution
            // yields null; with a set it yields a tree of the same depth.
            EXPECT_EQ(root->substituteVariableWithImg(image), nullptr);
            EXPECT_EQ(root->substituteVariableWithImg(*set)->depth(), root->depth());
            EXPECT_EQ(root->clone()->convertToSharedImgExpr(0)->exprType(), 1);
            const std::string glsl = root->glInterface().evalString(true);
            // Equal counts of opening and closing parentheses catch text that was cut off or
            // wrongly joined somewhere in the deep recursion.
            EXPECT_EQ(std::count(glsl.begin(), glsl.end(), '('), std::count(glsl.begin(), glsl.end(), ')'));
            EXPECT_NE(glsl.find("image0"), std::string::npos);
        }
    });
}

TEST(ImageMathOperation, FieldsMustAgreeInSizeAndChannels)
{
    DataItem item;
    item.set("big", field({1}, 1, 64, 64));
    item.set("small", field({1}, 1, 32, 32));
    // Has the same width and height as "big", so that in the second formula only the channel count
    // can be the reason for the refusal.
    item.set("rgb", field({1}, 3, 64, 64));
    EXPECT_EQ(errorOf("o=big+small", item), kImageMathPrefix +
                                                "All variables need to have the same size. Got at least one "
                                                "image with size: (64, 64, 1), and at least one image with "
                                                "size: (32, 32, 1).");
    EXPECT_EQ(errorOf("o=big*rgb", item), kImageMathPrefix +
                                              "All variables need to have the same number of channels. Got "
                                              "at least one image with 1 channels and at least one image "
                                              "with 3 channels.");
}

TEST(ImageMathOperation, OutputIsFloatAndReplacesItsField)
{
    DataItem item;
    item.set("img", field<uint8_t>({100, 200}));
    // The output field is also the input, so the operation has to read the old image before it
    // replaces the field. The result 400 does not fit the uint8 input type, which shows that the
    // output is not stored in the type of its source.
    ImageMathOperation op("img=img*2");
    op.process(item);
    auto out = images(item, "img");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name(), "img");
    EXPECT_EQ(out->get(0)->descriptor().pixelType(), PixelTypes::FLOAT);
    EXPECT_EQ(value(item, "img", 0), 200.f);
    EXPECT_EQ(value(item, "img", 1), 400.f);

    // Fields of any pixel type, with several frames and channels, combine by their real values.
    DataItem mixed;
    auto s16 = field<int16_t>({-3, 5, 7, 1}, 2);
    // Adds a second frame whose elements are 10, 20, 10, 20. The image outlives the temporary set
    // it is taken from because its ownership is shared.
    s16->add(field<int16_t>({10, 20}, 2)->getShared(0));
    mixed.set("s", s16);
    // This field has one frame while "s" has two, so its frame is used for both frames of the
    // result.
    mixed.set("d", field<double>({0.5, 0.25}, 2));
    ImageMathOperation sum("o=s+d/2");
    sum.process(mixed);
    EXPECT_EQ(images(mixed, "o")->size(), 2);
    EXPECT_EQ(value(mixed, "o", 0), -2.75f);
    EXPECT_EQ(value(mixed, "o", 1), 5.125f);
    // Element 3 of the second frame is 20 + 0.25 / 2 = 20.125.
    EXPECT_EQ(value(mixed, "o", 3, 1), 20.125f);
}

TEST(ImageMathOperation, MatricesAndWarnings)
{
    Log::CaptureSink sink;
    // Matches the whole text, the warning level and an empty category, so the same text logged in
    // another way does not count.
    auto plainWarning = [&](const std::string& text) {
        for (const Log::Entry& e : sink.entries())
            if (e.text == text && e.level == Log::Warning && e.category.empty())
                return true;
        return false;
    };
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    shifted(0, 3) = 5;

    {
        DataItem item = abc();
        images(item, "a")->setMatrix(shifted);
        images(item, "b")->setMatrix(shifted);
        // The warning about spaces already appears at construction, which is why it is checked
        // before process runs. The formula is still computed, giving 9 + 3 = 12 for the second
        // pixel.
        ImageMathOperation op("out = a + b");
        EXPECT_TRUE(
            plainWarning("ImageMathOperation does not support data item fields with white spaces for variables."));
        op.process(item);
        EXPECT_TRUE(images(item, "out")->matrix().isApprox(shifted));
        EXPECT_EQ(value(item, "out", 1), 12.f);
    }
    {
        // Drops the entries of the block before, which would otherwise count in the checks of this
        // one.
        sink.clear();
        DataItem item = abc();
        images(item, "a")->setMatrix(shifted);
        ImageMathOperation op("out=a+b");
        op.process(item);
        // The matrices of a and b differ and no field was named for the metadata, so the output
        // falls back to the identity, without the warning about non-matching matrices.
        EXPECT_TRUE(images(item, "out")->matrix().isIdentity());
        EXPECT_FALSE(plainWarning("Non-matching matrices between variables."));
    }
    {
        sink.clear();
        DataItem item = abc();
        images(item, "c")->setMatrix(shifted);
        // The field c supplies the matrix although it does not occur in the formula. Both a and b
        // have the identity and differ from it, which fits the two warnings counted below.
        ImageMathOperation op("out=a+b", "c");
        op.process(item);
        EXPECT_TRUE(images(item, "out")->matrix().isApprox(shifted));
        EXPECT_EQ(sink.count("Non-matching matrices between variables."), 2u);
        // Assigning the parameter is enough to raise the warning; no further call to process is
        // needed.
        op.p_metaDataFrom = std::string();
        EXPECT_TRUE(
            plainWarning("meta_data_from not specified, the output won't have a matrix or spacing information."));
    }
}

TEST(ImageMathOperation, WarningsRespectTheLogLevel)
{
    // The log level is global to the process. Restoring it in a destructor keeps later tests
    // unaffected even if this one ends early through an exception.
    struct LevelGuard
    {
        int saved = Log::g_globalLevel.load();
        ~LevelGuard() { Log::g_globalLevel = saved; }
    } guard;
    Log::g_globalLevel = Log::Error;
    Log::CaptureSink sink;
    Eigen::Matrix4d shifted = Eigen::Matrix4d::Identity();
    shifted(0, 3) = 5;
    // The setup repeats the triggers of the test before: spaces in the formula, a matrix that
    // differs from c, and an emptied meta_data_from. None of these warnings may reach the sink
    // while the level is Error.
    DataItem item = abc();
    images(item, "c")->setMatrix(shifted);
    ImageMathOperation op("out = a + b", "c");
    op.process(item);
    op.p_metaDataFrom = std::string();
    EXPECT_TRUE(sink.entries().empty());
}

TEST(ImageMathOperation, CreatedByNameAndConfigured)
{
    // Registration comes first so that the name lookup and the creation by name below can find the
    // operation.
    registerOperationFamily();
    const auto names = registrableNames(operationFamily());
    EXPECT_NE(std::find(names.begin(), names.end(), "ImageMath"), names.end());
    Properties p;
    p.setParam("formula", std::string("sum=a+b+c"));
    p.setParam("meta_data_from", std::string("a"));
    // The factory is asked for "ImageMath", whereas the created object calls itself
    // "ImageMathOperation"; configurations use the short name.
    std::unique_ptr<Operation> op = Operation::createFromFactories(Operation::Specs("ImageMath", p));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->name(), "ImageMathOperation");
    EXPECT_TRUE(op->doesNotModifyInput());
    auto* math = dynamic_cast<ImageMathOperation*>(op.get());
    ASSERT_TRUE(math);
    EXPECT_EQ(math->outputField(), "sum");
    EXPECT_EQ(math->equation(), "a+b+c");
    DataItem item = abc();
    op->process(item);
    // The second pixel is 9 + 3 - 4 = 8.
    EXPECT_EQ(value(item, "sum", 1), 8.f);
}

TEST(ImageMathOperation, OneOperationServesTwoItemsAtOnce)
{
    ImageMathOperation op("out=(a-b)*c");
    std::vector<DataItem> items;
    for (int k = 0; k < 2; ++k)
    {
        DataItem item;
        // The items differ in channel count (1 and 2) as well as in the values of a. If the
        // operation kept anything about one item in itself, the other would get a wrong shape or
        // wrong numbers: the results are (1 - 1) * 3 = 0 and (2 - 1) * 3 = 3.
        item.set("a", field({double(k + 1)}, k + 1, 64, 32));
        item.set("b", field({1.0}, k + 1, 64, 32));
        item.set("c", field({3.0}, k + 1, 64, 32));
        items.push_back(std::move(item));
    }
    // Several rounds give the two calls more chances to overlap. From the second round on, the
    // output field already exists and is replaced.
    for (int round = 0; round < 5; ++round)
    {
        // Each thread works on its own item and the vector no longer grows, so the operation is
        // the only object of the test that both use.
        std::thread other([&] { op.process(items[1]); });
        op.process(items[0]);
        // The join has to come before the checks, since the other thread writes the output field
        // of the second item.
        other.join();
        EXPECT_EQ(value(items[0], "out", 5), 0.f);
        EXPECT_EQ(value(items[1], "out", 5), 3.f);
        EXPECT_EQ(images(items[1], "out")->get(0)->descriptor().channels(), 2);
    }
}
