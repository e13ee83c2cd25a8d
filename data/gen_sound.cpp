// Writes the start-up chime: 0.8 seconds of 16-bit mono PCM at 22050 Hz, two bell tones one after the
// other (E6 then the A5 below it), each with a soft attack and an exponential decay.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {
void put16(std::vector<unsigned char> &out, std::uint16_t v)
{
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char> &out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void putTag(std::vector<unsigned char> &out, const char *tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// One bell tone starting at `start` seconds: the fundamental with a quieter octave above.
double bell(double t, double start, double freq)
{
    const double u = t - start;
    if (u < 0)
        return 0;
    const double attack = std::fmin(1.0, u / 0.01);
    const double decay = std::exp(-u * 6.0);
    const double twoPi = 6.283185307179586;
    return attack * decay * (std::sin(twoPi * freq * u) + 0.3 * std::sin(twoPi * 2 * freq * u));
}
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
        return 2;
    }
    const std::uint32_t rate = 22050;
    const std::uint32_t samples = rate * 8 / 10;
    std::vector<unsigned char> pcm;
    pcm.reserve(samples * 2);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        double v = 0.45 * bell(t, 0.0, 1318.5) + 0.45 * bell(t, 0.25, 880.0);
        const double fadeOut = std::fmin(1.0, (0.8 - t) / 0.02);  // no click at the end
        v *= fadeOut;
        v = std::fmax(-1.0, std::fmin(1.0, v / 1.3));
        put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767))));
    }

    std::vector<unsigned char> out;
    putTag(out, "RIFF");
    put32(out, static_cast<std::uint32_t>(36 + pcm.size()));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);         // PCM
    put16(out, 1);         // mono
    put32(out, rate);
    put32(out, rate * 2);  // bytes a second
    put16(out, 2);         // bytes a frame
    put16(out, 16);        // bits a sample
    putTag(out, "data");
    put32(out, static_cast<std::uint32_t>(pcm.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());

    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
