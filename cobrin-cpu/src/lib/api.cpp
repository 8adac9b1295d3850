// The four exported functions. cbr_create checks the processor before any AVX2 code runs, so this
// unit is built for the x86-64 baseline; the others only check for null and forward.
#include "cobrin_cpu.h"

#include "lib/context.h"
#include "lib/frame.h"
#include "lib/pool.h"
#include "lib/processor.h"

extern "C" {

CBR_API cbr_context* cbr_create(int32_t thread_count) noexcept {
    cobrin::require_processor_features();
    return cobrin::create_context(
        cobrin::thread_count_for(thread_count, cobrin::usable_processors()));
}

CBR_API int32_t cbr_render(cbr_context* context, const cbr_frame* frame, uint8_t* pixels,
                           int32_t stride, int32_t bgra) noexcept {
    // The null checks for this call sit in render_frame, which answers 0 for a null context, frame
    // or pixel buffer.
    return cobrin::render_frame(context, frame, pixels, stride, bgra);
}

CBR_API int32_t cbr_thread_count(const cbr_context* context) noexcept {
    // The calling thread counts too, so an existing context reports at least 1 and 0 means null.
    return context == nullptr ? 0 : context->thread_count();
}

CBR_API void cbr_destroy(cbr_context* context) noexcept {
    if (context != nullptr)
        cobrin::destroy_context(context);
}

} // extern "C"
