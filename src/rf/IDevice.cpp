/*
 * Evaluates the calibration polynomial term by term, rounding each running power of x to float
 * before the next multiply.
 */
#include "rf/IDevice.hpp"

double IDevice::EvaluatePolynomial(const double* coefficients, std::uint8_t degree, double x) {
    float p = 1.0f;
    double s = 0.0;
    for (unsigned k = 0; k <= degree; ++k) {
        s += coefficients[k] * static_cast<double>(p);
        p = static_cast<float>(static_cast<double>(p) * x);
    }
    return s;
}
