// Drawing costs a window resize pays: a new card face (drawn 4x and averaged down), a cached one,
// and a footer icon's circle crop.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <cstdlib>

#include "gui/theme.h"

namespace {

void BM_RoundedCardUncached(benchmark::State& state) {
    int width = 200;
    for (auto _ : state) {
        // A width never seen before: every iteration draws.
        benchmark::DoNotOptimize(&zuvo::GraphicsHelper::create_rounded_rect_image(
            width++, 200, 16, "#0f0f0f", QString("#0a0a0a"), QString("#2a2a2a"), 1));
    }
}
BENCHMARK(BM_RoundedCardUncached)->Iterations(300);

void BM_RoundedCardCached(benchmark::State& state) {
    zuvo::GraphicsHelper::create_rounded_rect_image(384, 200, 16, "#0f0f0f", QString("#0a0a0a"), QString("#2a2a2a"), 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&zuvo::GraphicsHelper::create_rounded_rect_image(
            384, 200, 16, "#0f0f0f", QString("#0a0a0a"), QString("#2a2a2a"), 1));
    }
}
BENCHMARK(BM_RoundedCardCached);

void BM_CircleCrop(benchmark::State& state) {
    QImage source(128, 128, QImage::Format_RGB32);
    source.fill(Qt::blue);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zuvo::circle_crop(source));
    }
}
BENCHMARK(BM_CircleCrop);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);  // pixmaps need a GUI application
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
