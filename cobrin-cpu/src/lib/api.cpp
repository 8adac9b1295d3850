// The four exported functions: each only checks for null and forwards.
#include "cobrin_cpu.h"

#include "lib/context.h"
#include "lib/frame.h"
#include "lib/pool.h"

#include <unistd.h>

extern "C" {

CBR_API cbr_context* cbr_create(int32_t thread_count) noexcept {
    // sysconf returns -1 when it cannot tell the processor count; that value is passed on
    // unchanged.
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return cobrin::create_context(cobrin::thread_count_for(thread_count, processors));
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
