/*
 * Finds, for each pose, the smallest z that a set of mesh points reaches once scaled along z by sz
 * and rotated by the quaternion. All arrays count as one mesh, and the results come back in pose
 * order, measured from the origin of the rotation.
 */
#include "learn/vision/mesh_lowest.h"

#include "learn/vision/mesh_bytes.h"
#include "learn/vision/vision_args.h"

namespace ovex::userland::velth {

Value mesh_lowest_builtin(Vm&, std::vector<Value>& args, std::string& err) {
    std::vector<const std::vector<uint8_t>*> arrays;
    if (args[0].tag == ValueTag::Bytes) {
        arrays.push_back(&args[0].bytes_obj()->data);
    } else if (const ListObj* list = args[0].list_obj()) {
        // Items that are not bytes are skipped; the call fails only if none are left.
        for (const Value& item : list->items)
            if (item.tag == ValueTag::Bytes) arrays.push_back(&item.bytes_obj()->data);
    }
    if (arrays.empty()) {
        err = "mesh_lowest() wants positions: bytes of float32 xyz, or a list of them";
        return make_nil();
    }
    const ListObj* poses = args[1].list_obj();
    if (!poses) {
        err = "mesh_lowest() wants a list of poses [qx, qy, qz, qw, sz]";
        return make_nil();
    }
    std::vector<Value> out;
    out.reserve(poses->items.size());
    for (const Value& pose : poses->items) {
        const ListObj* p = pose.list_obj();
        if (!p || p->items.size() < 5) {
            err = "mesh_lowest(): each pose is [qx, qy, qz, qw, sz]";
            return make_nil();
        }
        double q[5];
        for (size_t i = 0; i < 5; ++i) q[i] = p->items[i].is_number() ? number_value(p->items[i]) : 0;
        const double qx = q[0], qy = q[1], qz = q[2], qw = q[3], sz = q[4];
        // This is the bottom row of the rotation matrix, enough to get z alone. It expects a unit
        // quaternion. A quarter turn about x (qx = qw = 0.7071) gives a = 0, b = 1, c = 0, so y
        // becomes the height.
        const double a = 2 * (qz * qx - qw * qy), b = 2 * (qz * qy + qw * qx), c = 1 - 2 * (qy * qy + qx * qx);
        double lowest = 1e300;
        for (const auto* bytes : arrays) {
            const uint8_t* d = bytes->data();
            // Steps over whole 12-byte points; leftover bytes at the end are ignored.
            for (size_t k = 0; k + 12 <= bytes->size(); k += 12) {
                double x = read_float(d + k), y = read_float(d + k + 4), z = read_float(d + k + 8);
                double value = b * y + a * x + c * z * sz;
                if (value < lowest) lowest = value;
            }
        }
        out.push_back(make_real(lowest));
    }
    return make_list(std::move(out));
}

}  // namespace ovex::userland::velth
