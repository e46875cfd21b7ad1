/*
 * Packs three view-space vertices into one shadow-casting triangle, with positions flattened
 * corner by corner, texture coordinates alongside, and shared ownership of the texture only when
 * it is translucent.
 */
#include "r3d/light/caster.h"

namespace ovex::userland::velth {

CTri make_ctri(const ViewVertex& a, const ViewVertex& b, const ViewVertex& c,
               const std::shared_ptr<R3dTex>& tex, bool wrap) {
    CTri t;
    const ViewVertex* corners[3] = {&a, &b, &c};
    for (int k = 0; k < 3; ++k) {
        t.p[3 * k] = corners[k]->x;
        t.p[3 * k + 1] = corners[k]->y;
        t.p[3 * k + 2] = corners[k]->z;
        t.u[k] = corners[k]->u;
        t.v[k] = corners[k]->v;
    }
    if (tex && tex->translucent) t.tex = tex;
    t.wrap = wrap;
    return t;
}

}  // namespace ovex::userland::velth
