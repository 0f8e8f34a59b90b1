#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>

#include <Ravelith/Host/DefaultAlgorithmController.h>

#include "PanelTesting.h"
#include "ml/plugin/ControllerFactoryCases.h"

#include <gtest/gtest.h>

using namespace Ravelith;
using namespace Ravelith::ML;

// The controllers that the plug-in's controller factory makes, seen as the Qt objects they are (the factory's
// own tests, in tests/ml/plugin, see them without Qt).
TEST(ControllerFactoryPanels, EveryControllerIsADefaultControllerWithItsRowsTitleAndFlags)
{
    PanelTesting::ensureApplication();
    const MLAlgorithmControllerFactory factory;
    ControllerFactoryTesting::Cases cases;
    for (const ControllerFactoryTesting::Case& c : cases.all())
    {
        SCOPED_TRACE(c.controllerClass);
        std::unique_ptr<AlgorithmController> made = factory.create(c.algorithm);
        auto* controller = qobject_cast<DefaultAlgorithmController*>(dynamic_cast<QObject*>(made.get()));
        ASSERT_NE(controller, nullptr);
        EXPECT_STREQ(controller->metaObject()->className(), c.controllerClass);
        EXPECT_EQ(controller->algorithm(), c.algorithm);
        EXPECT_EQ(controller->title(), "");
        EXPECT_EQ(controller->expandProperties(), c.expandProperties);
        EXPECT_EQ(controller->liveUpdate(), c.liveUpdate);
    }
}
