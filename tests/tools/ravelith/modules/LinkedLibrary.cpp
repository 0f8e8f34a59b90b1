// A library that links the plug-in without being one: its entry points are found through its dependencies.
extern "C" const char* ravelithPluginId();

extern "C" const char* linkedLibraryPluginId()
{
    return ravelithPluginId();
}
