// Placeholder until the onboarding screen lands (route "/onboarding").
import { PlaceholderScreen } from '../shell/PlaceholderScreen';

export default function OnboardingScreen() {
  return <PlaceholderScreen name="onboarding" active={null} />;
}
