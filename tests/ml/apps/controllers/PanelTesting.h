#pragma once

// What the panel tests of this folder share: the host's Qt application they run in, a look at a screenshot and at
// the meta-object data of a controller.
#include <Ravelith/Host/DefaultAlgorithmController.h>
#include "support/HostApplicationTesting.h"

#include <QApplication>
#include <QImage>
#include <QMetaMethod>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace PanelTesting {

/// The host's Qt application of the panel tests (offscreen in the tests), with its theme, made by the first caller;
/// it lives until the process ends.
inline void ensureApplication()
{
    HostApplicationTesting::ensureApplication("test_ml_apps_controllers");
}

/// Whether the picture holds more than one colour (looking at every third pixel of every third row).
inline bool isVaried(const QImage& image)
{
    if (image.isNull())
        return false;
    const QRgb corner = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != corner)
                return true;
    return false;
}

/// A method that a class declares itself, as its meta-object gives it: its index counted from the methods of its
/// bases (methodOffset), kind, normalised signature and parameter names.
struct OwnMethod
{
    int index;
    QMetaMethod::MethodType kind;
    std::string signature;
    std::vector<std::string> parameterNames;
    bool operator==(const OwnMethod&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const OwnMethod& method)
{
    out << method.index << " " << method.signature << " (kind " << method.kind << ", parameters";
    for (const std::string& name : method.parameterNames)
        out << " " << name;
    return out << ")";
}

/// The methods the meta-object's class declares itself, in their order.
inline std::vector<OwnMethod> ownMethods(const QMetaObject& meta)
{
    std::vector<OwnMethod> methods;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
    {
        const QMetaMethod method = meta.method(i);
        OwnMethod own{i - meta.methodOffset(), method.methodType(), method.methodSignature().toStdString(), {}};
        for (const QByteArray& name : method.parameterNames())
            own.parameterNames.push_back(name.toStdString());
        methods.push_back(own);
    }
    return methods;
}

/// The meta-object data of a controller derived from DefaultAlgorithmController (self: the controller as its own
/// class): its class name, the methods it declares itself, its bases' methods reached through it, and a meta-cast
/// that answers the object for its own class name and leaves every other name to DefaultAlgorithmController.
inline void expectControllerMetaObject(Ravelith::DefaultAlgorithmController& controller, void* self,
                                       const std::string& className, const std::vector<OwnMethod>& methods)
{
    const QMetaObject& meta = *controller.metaObject();
    EXPECT_EQ(meta.className(), className);
    EXPECT_EQ(meta.superClass(), &Ravelith::DefaultAlgorithmController::staticMetaObject);
    EXPECT_EQ(ownMethods(meta), methods);

    // A method of the bases, QObject's signal destroyed(), invoked through the controller.
    QObject listener;
    int emitted = 0;
    QObject::connect(&controller, &QObject::destroyed, &listener, [&emitted] { ++emitted; });
    EXPECT_TRUE(QMetaObject::invokeMethod(&controller, "destroyed"));
    EXPECT_EQ(emitted, 1);

    EXPECT_EQ(controller.qt_metacast(className.c_str()), self);
    EXPECT_EQ(qobject_cast<Ravelith::DefaultAlgorithmController*>(static_cast<QObject*>(&controller)), &controller);
    const std::string otherClass = className == "Ravelith::ML::LandmarkPredictionController"
                                       ? "Ravelith::ML::LocalConvolutionalNetworkController"
                                       : "Ravelith::ML::LandmarkPredictionController";
    struct Other
    {
        std::string name;
        void* answer;
    };
    for (const Other& other : {Other{"Ravelith::DefaultAlgorithmController", &controller},
                               Other{"QObject", static_cast<QObject*>(&controller)},
                               Other{"SignalReceiver", static_cast<Ravelith::SignalReceiver*>(&controller)},
                               Other{otherClass, nullptr}, Other{"QWidget", nullptr}})
    {
        SCOPED_TRACE(other.name);
        EXPECT_EQ(controller.qt_metacast(other.name.c_str()), other.answer);
        EXPECT_EQ(controller.Ravelith::DefaultAlgorithmController::qt_metacast(other.name.c_str()), other.answer);
    }
}

} // namespace PanelTesting
