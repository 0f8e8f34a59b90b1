#pragma once

#include <Ravelith/Algorithm/Algorithm.h>

#include <iosfwd>
#include <memory>
#include <string>

namespace Ravelith {

class Image;
class SharedImageSet;
template <typename T>
class TypedImage;

/// Writes simple descriptors of the frames of an 8-bit image set into two text files, OutTxtPath followed by
/// "_feat.txt" (one line of numbers per frame: by "Mode" 0 the bytes, 1 a 256-bin histogram, 2 four quadrant
/// histograms of 64 bins) and by "_prop.txt" (one line per frame: a row number and the frame's entries of the
/// set's "CombinedProperties" block, in byte order of the names). Frames unlike the first frame at construction
/// are skipped.
///
/// Status 0 after both files were written, 1 when one could not be opened (logged; neither file is changed) or
/// the writing failed. Messages go to "ML.ExtractImageDescriptorsAlgorithm".
class ExtractImageDescriptorsAlgorithm : public Algorithm
{
public:
    /// The input is not owned. A set without frames gives files without lines.
    explicit ExtractImageDescriptorsAlgorithm(SharedImageSet* input);
    ~ExtractImageDescriptorsAlgorithm() override;

    /// Compatible with a data list of exactly one entry, an image set whose first image is unsigned 8-bit.
    static bool createCompatible(const DataList& data, Algorithm** created);

    /// Reads "OutTxtPath" and "Mode" when present; false, naming the key, for a value that does not read as its
    /// type (the algorithm keeps its own).
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    void configuration(Properties* properties) const override;
    using Configurable::configuration;

    void compute() override;

    /// The feature line of a frame by the mode; another mode logs "Unknown mode" and writes nothing.
    virtual void writeDescriptor(const TypedImage<unsigned char>& frame, std::ostream& out);

    /// Every byte of the frame (as many as the reference frame holds), in storage order.
    void writeWholeImage(const TypedImage<unsigned char>& frame, std::ostream& out) const;
    /// The counts of the values 0 to 255 over every byte of the frame.
    void writeWholeHistogram(const TypedImage<unsigned char>& frame, std::ostream& out) const;
    /// Histograms of 64 bins (value / 4) of the four quadrants of the frame's first slice, in the order
    /// top-left, bottom-left, top-right, bottom-right; an odd last column or row is in none.
    void writePartialHistograms(const TypedImage<unsigned char>& frame, std::ostream& out) const;
    /// The row number and the entries at the frame index of every list of "CombinedProperties".
    void writeProperties(int frame, int row, std::ostream& out) const;

    const std::string& outTxtPath() const { return m_outTxtPath; }
    void setOutTxtPath(const std::string& path) { m_outTxtPath = path; }
    int mode() const { return m_mode; }
    void setMode(int mode) { m_mode = mode; }

private:
    SharedImageSet* m_input = nullptr;
    /// The description of the first frame at construction; null for a set without frames.
    std::unique_ptr<Image> m_reference;
    std::string m_outTxtPath = "C:\\imagesDesc";
    int m_mode = 0;
};

} // namespace Ravelith
