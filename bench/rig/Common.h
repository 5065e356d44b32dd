#pragma once

#include <QString>
#include <chrono>
#include <vector>

// The line every paced figure is measured against.
constexpr int kBaud = 19200;
constexpr int kBitsPerByte = 10;

using BenchClock = std::chrono::steady_clock;

double seconds(BenchClock::duration d);
double median(std::vector<double> values);
QString loadAverage();
