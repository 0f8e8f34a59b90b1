namespace Ravelith::ML {

/// The library's version, for hosts that ask.
const char* libraryVersion() { return "0.1.0"; }

} // namespace Ravelith::ML
