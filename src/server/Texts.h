/*
 * Holds the server's user-facing refusal texts as constants shared by its source files. They are
 * plain UTF-8 bytes, so callers turn them into a QString with fromUtf8, as refuse() does; a
 * Latin-1 conversion would garble them.
 */
#pragma once
// The messages the server sends in {"error": …}, which the app shows as they are.
namespace Texts {
inline constexpr const char *signInFirst = "请先登录";
inline constexpr const char *badLogin = "邮箱或密码不对";
inline constexpr const char *ownerOnly = "只有项目所有者可以这样做";
inline constexpr const char *badInvite = "邀请码无效或已过期";
inline constexpr const char *noProject = "找不到这个项目";
inline constexpr const char *projectIdTaken = "这个项目编号已被占用";
inline constexpr const char *staleProject = "项目已被别人改过，请再试一次";
inline constexpr const char *removeOwner = "不能移除项目所有者";
inline constexpr const char *emailTaken = "这个邮箱已经注册过";
inline constexpr const char *shortPassword = "密码至少要 8 位";
inline constexpr const char *badEmail = "邮箱格式不对";
inline constexpr const char *needName = "请填写名字";
inline constexpr const char *badCode = "验证码不对或已过期";
// Sent with 400 when either identifying header fails, before route() looks at the body's size or
// type.
inline constexpr const char *missingAppHeaders = "请求缺少应用标识";
inline constexpr const char *notJsonType = "请求内容必须是 JSON";
inline constexpr const char *tooLarge = "请求内容太大";
inline constexpr const char *badJson = "请求内容不是有效的 JSON";
inline constexpr const char *badField = "缺少或错误的字段：";
// The 200 is fixed in the text, so it has to change together with the upload limit.
inline constexpr const char *tooManyRecords = "一次最多上传 200 条";
// Also answers /__test/ paths while the test controls are off, just like an unknown path.
inline constexpr const char *noRoute = "没有这个接口";
inline constexpr const char *noMethod = "不支持这个请求方法";
// One text for a refused name, a missing file and a non-regular one: the reply does not tell them
// apart.
inline constexpr const char *noFile = "没有这个文件";
inline constexpr const char *tooMany = "请求太频繁，请稍后再试";
inline constexpr const char *busy = "服务器正忙，请稍后再试";
inline constexpr const char *badRequest = "请求格式不对";
inline constexpr const char *timedOut = "请求超时";
inline constexpr const char *serverFault = "服务器出错了，请稍后再试";
inline constexpr const char *databaseAway = "服务器暂时连不上数据库，请稍后再试";
} // namespace Texts
