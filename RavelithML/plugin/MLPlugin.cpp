/*
 * Connects the library to the host: C entry points create the plug-in object and report its id,
 * and init then registers what the library offers. The factories, display handlers and file
 * plug-ins are moved into the host's registries, while the shader repository stays with the
 * plug-in object. A static guard object takes the address of the id function when the library is
 * loaded, before init can run.
 */
#include <RavelithML/data/ImageDescriptorDataComponent.h>
#include <RavelithML/data/PaddingDoneDataComponent.h>
#include <RavelithML/data/PatchesFromImageDataComponent.h>
#include <RavelithML/data/ReferenceImageDataComponent.h>
#include <RavelithML/data/TargetTag.h>
#include <RavelithML/io/BoundingBoxSetDisplayHandler.h>
#include <RavelithML/io/DataItemDisplayHandler.h>
#include <RavelithML/io/KeypointSetDisplayHandler.h>
#include <RavelithML/io/TensorSetRavelithFilePlugin.h>
#include <RavelithML/modelmanager/ModelManagerSettings.h>
#include <RavelithML/operations/InversionComponent.h>
#include <RavelithML/operations/ProcessingRecordComponent.h>
#include <RavelithML/plugin/MLAlgorithmControllerFactory.h>
#include <RavelithML/plugin/MLAlgorithmFactory.h>
#include <RavelithML/plugin/MLAnnotationFactory.h>
#include <RavelithML/plugin/MLPlugin.h>
#include <RavelithML/registration/Families.h>
#include <RavelithML/resources/Repository_RavelithML.h>

#include <Ravelith/Data/DataComponentFactory.h>
#include <Ravelith/Host/DataDisplayHandler.h>
#include <Ravelith/IO/RavelithFile.h>
#include <Ravelith/IO/RavelithFilePlugin.h>

namespace Ravelith {

namespace {

// Being constexpr, the text exists before any dynamic initialisation, so id() already works when
// the loader guard below is constructed.
constexpr char pluginIdText[] = "Ravelith.ML";

template <typename Component>
void registerComponent()
{
    // A temporary component is built just to read its id, so a component type must be
    // default-constructible; the lambda creates a fresh one per request.
    DataComponentFactory::get().registerComponent(Component().id(), [] { return std::make_unique<Component>(); });
}

} // namespace

MLPlugin::MLPlugin() = default;

MLPlugin::~MLPlugin() = default;

std::string MLPlugin::author() const
{
    return "Ravelith";
}

std::string MLPlugin::description() const
{
    return "Plugin for executing machine learning models on medical images";
}

std::vector<std::string> MLPlugin::dependencies() const
{
    return {"Ravelith.Stream", "Ravelith.Graph"};
}

const char* MLPlugin::id()
{
    return pluginIdText;
}

int MLPlugin::init()
{
    // The model-manager settings group and its page, first.
    addModelManagerSettingsPage();

    // Host factories: created in this order, handed over together.
    {
        // Named locals fix the order of creation, which the arguments of a single call would not.
        // Constructing the algorithm factory already files the algorithms and adds three container
        // plug-ins, before the host receives any of the factories.
        auto annotationFactory = std::make_unique<ML::MLAnnotationFactory>();
        auto controllerFactory = std::make_unique<ML::MLAlgorithmControllerFactory>();
        auto algorithmFactory = std::make_unique<ML::MLAlgorithmFactory>();
        registerFactories(std::move(algorithmFactory), std::move(controllerFactory), std::move(annotationFactory));
    }

    // Operations and samplers, readers, loaders, item filters, metrics.
    ML::registerAllFamilies();

    registerComponent<ML::ReferenceImageDataComponent>();
    registerComponent<ML::ImageDescriptorDataComponent>();
    registerComponent<ML::TargetTag>();
    registerComponent<ML::ProcessingRecordComponent>();
    registerComponent<ML::InversionComponent>();
    registerComponent<ML::PatchesFromImageDataComponent>();
    registerComponent<ML::PaddingDoneDataComponent>();

    // A repository held before is deleted (and so leaves the resource system) before the new one is added.
    m_shaderRepository = std::make_unique<Repository_RavelithML>();
    // The resource system gets a plain pointer while m_shaderRepository remains the owner, so the
    // repository has to stay alive for as long as it is registered.
    Resource::addRepository(m_shaderRepository.get());

    auto& handlers = DataDisplayHandlerFactory::get();
    handlers.registerHandler("ML::KeypointSetDisplayHandler", std::make_unique<ML::KeypointSetDisplayHandler>());
    handlers.registerHandler("ML::BoundingBoxDisplayHandler", std::make_unique<ML::BoundingBoxSetDisplayHandler>());
    handlers.registerHandler("ML::DataItemDisplayHandler", std::make_unique<ML::DataItemDisplayHandler>());

    RavelithFile::addPlugin(std::make_unique<ML::TensorSetRavelithFilePlugin>());
    return 0;
}

} // namespace Ravelith

namespace {

// Announces the plug-in to the host when the library is loaded.
const Ravelith::PluginAutoRegistrationGuard g_ravelithPluginLoaderGuard(&Ravelith::MLPlugin::id);

} // namespace

// C linkage keeps the function names unmangled, so they can be looked up by name in the loaded
// library.
extern "C"
{

    Ravelith::PluginBase* ravelithCreatePlugin()
    {
        return new Ravelith::MLPlugin();
    }

    const char* ravelithPluginId()
    {
        return Ravelith::MLPlugin::id();
    }

    // A const variable at namespace scope has internal linkage by default; the extern declaration
    // in the header is what makes this one visible outside.
    const char* const ravelithPluginDescriptor =
        "__RAVELITH_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";
}
