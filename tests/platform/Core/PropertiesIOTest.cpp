#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/PropertiesIO.h>

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Ravelith;
namespace PD = Ravelith::PropertiesDetail;

namespace {

Properties richTree()
{
    Properties p("root");
    p.setAttribute("kind", "test");
    p.setParam("int", 7);
    p.setParam("vector", Eigen::Vector3d(1.5, -2, 3));
    p.setParam("spaces", std::string("  leading and trailing  "));
    p.setParam("markup", std::string("a<b & \"c\" 'd'>\nsecond line"));
    p.setParam("empty", std::string());
    p.setParam("files", std::vector<std::string>{"a b", "", "c"}, std::vector<std::string>{"x"});
    p.setParam("mode", std::string("slow"), std::string("fast"));
    p.setParamType("mode", PD::Choice);
    p.setParamAttributes("mode", Properties::Attributes{{"values", "fast, slow"}, {"label", "Mode"}});
    Properties* first = p.addSubProperties("0");
    first->setParam("type", 1);
    first->addSubProperties("nested")->setParam("deep", 2.25);
    p.addSubProperties("0")->setParam("type", 2); // names may repeat
    p.addSubProperties("empty block");
    return p;
}

} // namespace

TEST(PropertiesIO, TreesComeBackWithEverythingTheyHold)
{
    const Properties tree = richTree();
    for (int format : {PropertiesIO::Indented, PropertiesIO::Compact})
    {
        const std::string xml = PropertiesIO::toXML(tree, format, "made by -- a test");
        auto back = PropertiesIO::fromXML(xml);
        ASSERT_TRUE(back) << xml;
        EXPECT_EQ(back->name(), "root");
        EXPECT_TRUE(back->compareWith(tree, Properties::CompareEverything)) << xml;
        EXPECT_EQ(back->paramText("spaces"), "  leading and trailing  ");
        EXPECT_EQ(back->paramText("markup"), "a<b & \"c\" 'd'>\nsecond line");
        std::vector<std::string> files;
        ASSERT_TRUE(back->param("files", files));
        EXPECT_EQ(files, (std::vector<std::string>{"a b", "", "c"}));
        ASSERT_EQ(back->numSubProperties(), 3u);
        EXPECT_EQ(back->subProperties()[1]->paramOr("type", 0), 2);
    }
    Properties plain("plain");
    plain.addSubProperties("0")->setParam("type", 1);
    EXPECT_EQ(PropertiesIO::toXML(plain, PropertiesIO::Compact).find('\n'), std::string::npos);
    EXPECT_NE(PropertiesIO::toXML(plain, PropertiesIO::Indented).find('\n'), std::string::npos);
}

TEST(PropertiesIO, FilesRoundTripAndFailuresAreReported)
{
    Filesystem::TemporaryDirectory dir;
    const Filesystem::Path path = dir.path() / "tree.xml";
    const Properties tree = richTree();
    ASSERT_TRUE(PropertiesIO::saveToXML(tree, path, 0, ""));
    auto back = PropertiesIO::loadFromXML(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->compareWith(tree, Properties::CompareEverything));

    EXPECT_FALSE(PropertiesIO::loadFromXML(dir.path() / "missing.xml"));
    EXPECT_FALSE(PropertiesIO::saveToXML(tree, dir.path() / "no" / "such" / "folder.xml"));
    // The device accepts the open but no byte: the failed write must not pass for success.
    if (Filesystem::Path("/dev/full").exists())
    {
        EXPECT_FALSE(PropertiesIO::saveToXML(tree, "/dev/full"));
    }
}

TEST(PropertiesIO, MalformedTextsGiveNoTree)
{
    std::string deep = "<propertyfile version=\"1\">";
    for (int i = 0; i < 200; ++i)
        deep += "<property name=\"x\">";
    for (int i = 0; i < 200; ++i)
        deep += "</property>";
    deep += "</propertyfile>";

    const std::vector<std::string> cases = {
        "",
        "not xml at all",
        "{\"frames\":1}",
        "<propertyfile version=\"1\"><property name=\"r\"><param name=\"a\">1</param>", // cut short
        "<other><property name=\"r\"/></other>",                                        // wrong root
        "<propertyfile version=\"1\"/>",                                                // no block
        "<propertyfile><property name=\"r\"/><property name=\"s\"/></propertyfile>",    // two roots
        "<propertyfile><property/></propertyfile>",                                     // block without name
        "<propertyfile><property name=\"r\"><param>1</param></property></propertyfile>",
        "<propertyfile><property name=\"r\"><param name=\"a\" type=\"x\">1</param></property></propertyfile>",
        "<propertyfile><property name=\"r\"><param name=\"a\">1</param><param name=\"a\">2</param></property>"
        "</propertyfile>",
        "<propertyfile><property name=\"r\"><unknown/></property></propertyfile>",
        deep,
    };
    for (const auto& text : cases)
        EXPECT_FALSE(PropertiesIO::fromXML(text)) << text;

    auto minimal = PropertiesIO::fromXML("<propertyfile><property name=\"r\"><param name=\"a\" type=\"2\">5</param>"
                                         "<property name=\"0\"/></property></propertyfile>");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->paramOr("a", 0), 5);
    EXPECT_EQ(minimal->paramType("a"), PD::Integer);
    EXPECT_TRUE(minimal->subProperties("0"));
}
