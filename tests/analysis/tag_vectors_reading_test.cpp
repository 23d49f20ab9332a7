// The tag-vector file as something other than the plain file the app wrote: a pipe in
// its place is not waited on and nothing written into it is taken; the engine is asked,
// as for a file that cannot be read.
#include "jobs_test_support.h"
#include "support/pipe_feeder.h"

using namespace vemba;
using namespace vemba::testing;

TEST_F(JobsTest, TagVectorFileThatIsAPipeIsNotReadAndTheEngineIsAsked)
{
    const PipeFeeder feeder(path("tag_vectors.json"), R"({"dim":3,"tags":[{"tag":"piped","vec":[1,0,0]}]})");
    loadDesk();
    ASSERT_TRUE(
        waitUntil([&] { return desk->analysis()->tagDim() == 2 && !desk->analysis()->tagVectors().isEmpty(); }));
    EXPECT_EQ(desk->analysis()->tagVectors().value(QStringLiteral("finance")), (QList<float>{1, 0}));
    EXPECT_FALSE(desk->analysis()->tagVectors().contains(QStringLiteral("piped")));
}
