// Writing and reading a compressed NIfTI file (.nii.gz) of a 181x217x181 float volume (7 M voxels, the grid of the
// sample's brain MRI) with 8 threads, against nibabel with its defaults on the same volume in the same run
// (bench/nibabel_gzip.py, run by /usr/bin/python3 or $RAVELITH_BENCH_PYTHON, timed by itself and reported here):
// - writing: NiftiIoAlgorithm::save against nib.save;
// - reading: NiftiIoAlgorithm::load of the file it wrote against nib.load and the data in the file's own type of the
//   file nibabel wrote, and our reading of nibabel's file (one gzip member, which is decoded on one thread);
// - our writing and reading on one thread, what a machine of one core gets.
// Two volumes: a made-up head (an ellipsoid of whole-number intensities up to 255 with noise, in a background of
// zeros), always, and the sample scan itself converted to float (/usr/share/mricron/templates/ch2.nii.gz, which
// scripts/install-deps installs) when it is there. Both sides write to and read from a temporary folder, so the
// files are in the page cache. Before the runs, the sizes of the files each side writes are printed, and every
// file is read back by our reader and checked against the volume, value for value. Without Python or nibabel the
// peer's benchmarks are skipped, and say so.
#include "BenchRatios.h"
#include "PythonPeer.h"

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/IO/NiftiIoAlgorithm.h>
#include <Ravelith/Image/SharedImage.h>
#include <Ravelith/Image/SharedImageSet.h>
#include <Ravelith/Image/TypedImage.h>

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

using namespace Ravelith;

namespace {

constexpr int Threads = 8;
constexpr const char* kScanPath = "/usr/share/mricron/templates/ch2.nii.gz";

/// A head-like float volume on the scan's grid: whole-number intensities that vary smoothly inside an ellipsoid,
/// with a few levels of noise, and zeros around it (about half of the voxels, as in the scan).
std::shared_ptr<SharedImageSet> madeUpHead()
{
    const int w = 181, h = 217, d = 181;
    auto image = TypedImage<float>::create(ImageDescriptor(PixelTypes::FLOAT, w, h, d, 1));
    float* p = image->pointer();
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (int z = 0; z < d; ++z)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const double dx = (x - 90) / 88.0, dy = (y - 108) / 105.0, dz = (z - 90) / 88.0;
                const double r2 = dx * dx + dy * dy + dz * dz;
                float v = 0;
                if (r2 <= 1)
                {
                    uint32_t hash = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(z) * 83492791u;
                    hash ^= hash >> 13;
                    hash *= 0x5bd1e995u;
                    hash ^= hash >> 15;
                    const double smooth = 0.5 + 0.5 * std::sin(x * 0.21) * std::cos(y * 0.17 + z * 0.05);
                    v = static_cast<float>(std::lround(40 + 150 * smooth * (1 - 0.5 * r2) + double(hash % 24)));
                }
                p[(size_t(z) * h + size_t(y)) * w + size_t(x)] = v;
            }
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image))));
    return set;
}

/// The sample scan converted to float, in its place; null when the file is not there.
std::shared_ptr<SharedImageSet> scanAsFloat()
{
    if (!std::filesystem::exists(kScanPath))
        return nullptr;
    const auto scan = NiftiIoAlgorithm::load(kScanPath);
    if (!scan || scan->size() != 1 || scan->get(0)->descriptor().pixelType() != PixelTypes::UBYTE)
        return nullptr;
    ImageDescriptor d = scan->get(0)->descriptor();
    d.setPixelType(PixelTypes::FLOAT);
    auto image = TypedImage<float>::create(d);
    const auto* src = static_cast<const uint8_t*>(scan->mem(0)->data());
    float* dst = image->pointer();
    const long long n = static_cast<long long>(d.numPixels());
#pragma omp parallel for schedule(static) num_threads(Threads)
    for (long long i = 0; i < n; ++i)
        dst[i] = src[i];
    auto shared = std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(image)));
    shared->setMatrixToWorld(scan->matrixToWorld(0));
    auto set = std::make_shared<SharedImageSet>();
    set->add(std::move(shared));
    return set;
}

/// The folder of the files both sides write, for the whole run.
const Filesystem::Path& folder()
{
    static const Filesystem::TemporaryDirectory dir;
    return dir.path();
}

std::string file(const std::string& name)
{
    return (folder() / name).string();
}

/// The volumes by name: "MadeUp" always, "Ch2" with the scan.
std::map<std::string, std::shared_ptr<SharedImageSet>>& volumes()
{
    static std::map<std::string, std::shared_ptr<SharedImageSet>> all;
    return all;
}

/// The Python peer: one process for the whole run, started on first use.
PythonPeer::Server& peer()
{
    static PythonPeer::Server server(PythonPeer::script("nibabel_gzip.py"), {});
    return server;
}

/// Whether our reader gives the volume back from the file, value for value.
bool readsBack(const std::string& path, const SharedImageSet& volume)
{
    const auto back = NiftiIoAlgorithm::load(path);
    return back && back->size() == 1 && back->get(0)->descriptor().pixelType() == PixelTypes::FLOAT &&
           back->mem(0)->byteSize() == volume.mem(0)->byteSize() &&
           std::memcmp(back->mem(0)->data(), volume.mem(0)->data(), volume.mem(0)->byteSize()) == 0;
}

long long fileSize(const std::string& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? -1 : static_cast<long long>(size);
}

/// Our writing of the volume, on the given number of threads.
void writeOurs(benchmark::State& state, const std::string& name, int threads)
{
    omp_set_num_threads(threads);
    const auto& volume = *volumes().at(name);
    const std::string path = file("ours_" + name + ".nii.gz");
    for (auto _ : state)
        if (!NiftiIoAlgorithm::save(volume, path))
        {
            state.SkipWithError("the file was not written");
            break;
        }
    omp_set_num_threads(Threads);
    state.counters["file_MB"] = double(fileSize(path)) / 1e6;
}

/// Our reading of the file of one side ("ours" or "nibabel"), on the given number of threads.
void readOurs(benchmark::State& state, const std::string& name, const std::string& side, int threads)
{
    const std::string path = file(side + "_" + name + ".nii.gz");
    if (fileSize(path) < 0)
    {
        state.SkipWithError(
            ("there is no file " + path + " (needs " + PythonPeer::python() + " with python3-nibabel)").c_str());
        return;
    }
    omp_set_num_threads(threads);
    for (auto _ : state)
        benchmark::DoNotOptimize(NiftiIoAlgorithm::load(path));
    omp_set_num_threads(Threads);
}

/// nibabel's writing or reading, as the peer times it.
void nibabel(benchmark::State& state, const std::string& request)
{
    PythonPeer::timeRuns(state, peer(), request, "python3-nibabel");
}

/// Writes each side's file once, checks that our reader gives the volume back from both and prints their sizes.
bool prepare(const std::string& name)
{
    const auto& volume = *volumes().at(name);
    const std::string ours = file("ours_" + name + ".nii.gz"), theirs = file("nibabel_" + name + ".nii.gz"),
                      source = file("source_" + name + ".nii");
    if (!NiftiIoAlgorithm::save(volume, ours) || !readsBack(ours, volume))
    {
        std::fprintf(stderr, "%s: our file does not read back as the volume\n", name.c_str());
        return false;
    }
    // The peer reads the volume from an uncompressed file.
    const bool peerRan = NiftiIoAlgorithm::save(volume, source) && peer().run("load " + name + " " + source) >= 0 &&
                         peer().run("write " + name + " " + theirs) >= 0;
    if (!peerRan)
    {
        std::printf("%s: ours %lld bytes; nibabel did not run (needs %s with python3-nibabel)\n", name.c_str(),
                    fileSize(ours), PythonPeer::python().c_str());
        return true;
    }
    if (!readsBack(theirs, volume))
    {
        std::fprintf(stderr, "%s: nibabel's file does not read back as the volume\n", name.c_str());
        return false;
    }
    const long long a = fileSize(ours), b = fileSize(theirs);
    std::printf("%s: file sizes ours %lld bytes, nibabel %lld bytes, ours / nibabel %.3f\n", name.c_str(), a, b,
                b > 0 ? double(a) / double(b) : -1.0);
    return true;
}

void registerBenchmarks(const std::string& name)
{
    const auto ms = PythonPeer::inMilliseconds;
    ms(benchmark::RegisterBenchmark(("Write_Ours_" + name).c_str(), writeOurs, name, Threads), false);
    ms(benchmark::RegisterBenchmark(("Write_Ours_1Thread_" + name).c_str(), writeOurs, name, 1), false);
    ms(benchmark::RegisterBenchmark(("Write_Nibabel_" + name).c_str(), nibabel,
                                    "write " + name + " " + file("nibabel_" + name + ".nii.gz")),
       true);
    ms(benchmark::RegisterBenchmark(("Read_Ours_" + name).c_str(), readOurs, name, "ours", Threads), false);
    ms(benchmark::RegisterBenchmark(("Read_Ours_1Thread_" + name).c_str(), readOurs, name, "ours", 1), false);
    ms(benchmark::RegisterBenchmark(("ReadNibabelFile_Ours_" + name).c_str(), readOurs, name, "nibabel", Threads),
       false);
    ms(benchmark::RegisterBenchmark(("Read_Nibabel_" + name).c_str(), nibabel,
                                    "read " + file("nibabel_" + name + ".nii.gz")),
       true);
}

} // namespace

int main(int argc, char** argv)
{
    // Every read makes a new volume; the host keeps freed memory in the process as this does (tools/ravelith).
    BenchRatios::keepFreedMemoryAsHostsDo();
    omp_set_num_threads(Threads);
    volumes()["MadeUp"] = madeUpHead();
    if (auto scan = scanAsFloat())
        volumes()["Ch2"] = scan;
    else
        std::printf("the sample scan is not installed (%s): the made-up volume only\n", kScanPath);
    for (const auto& [name, volume] : volumes())
    {
        if (!prepare(name))
            return 1;
        registerBenchmarks(name);
    }
    return BenchRatios::runAndPrintRatios(argc, argv, Threads,
                                          {{"Write_Ours_MadeUp", "Write_Nibabel_MadeUp", 1.0},
                                           {"Write_Ours_1Thread_MadeUp", "Write_Nibabel_MadeUp", 1.0},
                                           {"Read_Ours_MadeUp", "Read_Nibabel_MadeUp", 1.0},
                                           {"Read_Ours_1Thread_MadeUp", "Read_Nibabel_MadeUp", 1.0},
                                           {"ReadNibabelFile_Ours_MadeUp", "Read_Nibabel_MadeUp", 1.0},
                                           {"Write_Ours_Ch2", "Write_Nibabel_Ch2", 1.0},
                                           {"Write_Ours_1Thread_Ch2", "Write_Nibabel_Ch2", 1.0},
                                           {"Read_Ours_Ch2", "Read_Nibabel_Ch2", 1.0},
                                           {"Read_Ours_1Thread_Ch2", "Read_Nibabel_Ch2", 1.0},
                                           {"ReadNibabelFile_Ours_Ch2", "Read_Nibabel_Ch2", 1.0}});
}
