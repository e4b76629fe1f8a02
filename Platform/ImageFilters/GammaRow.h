// cif gamma over rows of float values: each value raised to a power, with the very floats that the plain
// `std::pow` in double gives, at a fraction of its cost. Plain functions; any thread.
#pragma once

namespace cif {

// The gamma of one value: `v` itself when it is negative, otherwise float(std::pow(double(v), power)).
float gammaValue(float v, double power);

// gammaValue of each of the `n` values of `in` into `out`, bit for bit. `in` and `out` may be the same row.
void gammaRow(const float* in, float* out, int n, double power);

} // namespace cif
